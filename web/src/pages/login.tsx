import { useState } from "preact/hooks";
import { Api } from "../api";
import { Field, PageHeading } from "../components";
import { valueOf } from "../form";
import { fieldErrorsOf, startsWith, statusIs, type FieldErrors } from "../refusals";
import type { Session } from "../session";

const rules = [
  { field: "login", when: startsWith("login") },
  { field: "login", when: statusIs(409) },
  { field: "password", when: startsWith("password") },
];

export function LoginPage(props: { notice: string; onSession: (session: Session) => void }) {
  const [login, setLogin] = useState("");
  const [password, setPassword] = useState("");
  const [errors, setErrors] = useState<FieldErrors>({});
  const [busy, setBusy] = useState(false);
  const api = new Api(null);

  const submit = async (event: SubmitEvent) => {
    event.preventDefault();
    const register = (event.submitter as HTMLButtonElement | null)?.value === "register";
    setBusy(true);
    try {
      const body = { login, password };
      const answer = register
        ? await api.post("/api/v1/auth/register", { body })
        : await api.post("/api/v1/auth/login", { body });
      props.onSession({ token: answer.token, user: answer.user });
    } catch (err) {
      setErrors(fieldErrorsOf(err, ["login", "password"], rules));
    } finally {
      setBusy(false);
    }
  };

  return (
    <main class="login">
      <PageHeading>Log in to zarn</PageHeading>
      {props.notice && (
        <p class="notice" role="status">
          {props.notice}
        </p>
      )}
      <form onSubmit={submit} aria-label="Log in or register">
        <Field
          id="login"
          label="Login"
          error={errors.login}
          control={(aria) => (
            <input {...aria} name="login" autoComplete="username" required value={login} onInput={(e) => setLogin(valueOf(e))} />
          )}
        />
        <Field
          id="password"
          label="Password"
          error={errors.password}
          control={(aria) => (
            <input
              {...aria}
              name="password"
              type="password"
              autoComplete="current-password"
              required
              value={password}
              onInput={(e) => setPassword(valueOf(e))}
            />
          )}
        />
        <div class="form-footer">
          <button type="submit" name="action" value="login" disabled={busy}>
            Log in
          </button>
          <button type="submit" name="action" value="register" class="secondary" disabled={busy}>
            Register
          </button>
          <p id="login-form-error" class="field-error" role="status">
            {errors.form ?? ""}
          </p>
        </div>
      </form>
      <p class="hint">Register creates an account with this login and password and logs you in.</p>
    </main>
  );
}
