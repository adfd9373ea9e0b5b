// The session lives in this tab's sessionStorage: gone with the tab, never in a URL or in
// localStorage, and never sent anywhere but in the Authorization header.
import type { User } from "./api";

export interface Session {
  token: string;
  user: User;
}

const key = "zarn.session";

export function loadSession(): Session | null {
  try {
    const saved = sessionStorage.getItem(key);
    return saved ? (JSON.parse(saved) as Session) : null;
  } catch {
    return null;
  }
}

export function saveSession(session: Session | null): void {
  if (session) sessionStorage.setItem(key, JSON.stringify(session));
  else sessionStorage.removeItem(key);
}
