import type { FunctionComponent } from "preact";
import { useEffect, useMemo, useState } from "preact/hooks";
import { Api } from "./api";
import { isAdmin, type PageProps } from "./context";
import { applyChange, emptyData, readHost, readLists, touchesHost } from "./data";
import { follow, type LiveState } from "./live";
import { AttachmentsPage } from "./pages/attachments";
import { DevicesPage } from "./pages/devices";
import { DisksPage } from "./pages/disks";
import { JournalPage } from "./pages/journal";
import { LoginPage } from "./pages/login";
import { OverviewPage } from "./pages/overview";
import { PoolsPage } from "./pages/pools";
import { VMsPage } from "./pages/vms";
import { loadSession, saveSession, type Session } from "./session";

const pages: { path: string; title: string; Page: FunctionComponent<PageProps> }[] = [
  { path: "overview", title: "Overview", Page: OverviewPage },
  { path: "vms", title: "VMs", Page: VMsPage },
  { path: "disks", title: "Disks", Page: DisksPage },
  { path: "pools", title: "Storage pools", Page: PoolsPage },
  { path: "attachments", title: "Attachments", Page: AttachmentsPage },
  { path: "devices", title: "Block devices", Page: DevicesPage },
  { path: "journal", title: "Journal", Page: JournalPage },
];

const liveText: Record<LiveState, string> = {
  connecting: "Connecting…",
  live: "Live",
  polling: "Refreshing every second",
  reconnecting: "Reconnecting…",
};

const currentPath = () => location.hash.replace(/^#\/?/, "") || "overview";

// How long host readings wait after a change, so that a burst of changes reads them once.
const hostReadDelayMs = 300;

export function App() {
  const [session, setSession] = useState(loadSession);
  const [notice, setNotice] = useState("");
  const signIn = (next: Session) => {
    saveSession(next);
    setNotice("");
    setSession(next);
    location.hash = "#/overview";
  };
  const signOut = (why: string) => {
    saveSession(null);
    setNotice(why);
    setSession(null);
  };
  if (!session) return <LoginPage notice={notice} onSession={signIn} />;
  return <Console key={session.token} session={session} onSignOut={signOut} />;
}

function Console({ session, onSignOut }: { session: Session; onSignOut: (why: string) => void }) {
  const [path, setPath] = useState(currentPath);
  const [data, setData] = useState(emptyData);
  const [live, setLive] = useState<LiveState>("connecting");
  const ended = () => onSignOut("Your session has ended; log in again.");
  const api = useMemo(() => new Api({ token: () => session.token, unauthorized: ended }), [session.token]);

  useEffect(() => {
    const onHash = () => setPath(currentPath());
    addEventListener("hashchange", onHash);
    return () => removeEventListener("hashchange", onHash);
  }, []);

  useEffect(() => {
    let hostTimer: ReturnType<typeof setTimeout> | undefined;
    const readHostSoon = () => {
      clearTimeout(hostTimer);
      hostTimer = setTimeout(() => readHost(api).then((host) => setData((d) => ({ ...d, ...host })), () => undefined), hostReadDelayMs);
    };
    const stop = follow({
      token: session.token,
      resync: async () => {
        const lists = await readLists(api, isAdmin(session.user));
        setData((d) => ({ ...d, ...lists, owners: { ...d.owners, ...lists.owners }, logins: { ...d.logins, ...lists.logins } }));
      },
      apply: (change) => {
        setData((d) => applyChange(d, change));
        if (touchesHost(change)) readHostSoon();
      },
      unauthorized: ended,
      state: setLive,
    });
    return () => (stop(), clearTimeout(hostTimer));
  }, [api]);

  const logOut = async () => {
    await api.post("/api/v1/auth/logout", {}).catch(() => undefined);
    onSignOut("You have logged out.");
  };
  const page = pages.find((p) => p.path === path) ?? pages[0];
  const skipToContent = (event: Event) => {
    event.preventDefault();
    document.getElementById("main")?.focus();
  };

  return (
    <>
      <a class="skip" href={`#/${page.path}`} onClick={skipToContent}>
        Skip to content
      </a>
      <header>
        <p class="brand">zarn</p>
        <nav aria-label="Main">
          <ul>
            {pages.map((p) => (
              <li key={p.path}>
                <a href={`#/${p.path}`} aria-current={p === page ? "page" : undefined}>
                  {p.title}
                </a>
              </li>
            ))}
          </ul>
        </nav>
        <div class="who">
          <span class="user">
            {session.user.login} ({session.user.role})
          </span>
          <span class={`live live-${live}`} role="status" data-live={live}>
            {liveText[live]}
          </span>
          <button type="button" class="secondary" onClick={logOut}>
            Log out
          </button>
        </div>
      </header>
      <main id="main" tabIndex={-1}>
        <page.Page api={api} data={data} me={session.user} />
      </main>
    </>
  );
}
