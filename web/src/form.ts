// The state of a create form: its values, the refusal of its last submit, and whether it runs.
import { useState } from "preact/hooks";
import { fieldErrorsOf, type FieldErrors, type RefusalRule } from "./refusals";

export function useCreateForm<V extends Record<string, unknown>>(initial: V, rules: RefusalRule[]) {
  const [values, setValues] = useState(initial);
  const [errors, setErrors] = useState<FieldErrors>({});
  const [busy, setBusy] = useState(false);
  const set = <K extends keyof V>(key: K, value: V[K]) => setValues((v) => ({ ...v, [key]: value }));
  const submit = (create: (values: V) => Promise<unknown>) => async (event: Event) => {
    event.preventDefault();
    setBusy(true);
    try {
      await create(values);
      setErrors({});
      setValues(initial);
    } catch (err) {
      setErrors(fieldErrorsOf(err, Object.keys(initial), rules));
    } finally {
      setBusy(false);
    }
  };
  return { values, errors, busy, set, submit };
}

// The value of an input event's target.
export const valueOf = (event: Event) => (event.currentTarget as HTMLInputElement).value;
