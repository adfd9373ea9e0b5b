// What every page of a signed-in console gets.
import type { Api, User } from "./api";
import type { Data } from "./data";

export interface PageProps {
  api: Api;
  data: Data;
  me: User;
}

export const isAdmin = (me: User) => me.role === "admin";

export function gib(bytes: number | undefined): string {
  if (bytes === undefined) return "—";
  return `${(bytes / 1024 ** 3).toFixed(1)} GiB`;
}

export function when(time: string | undefined): string {
  return time ? time.replace("T", " ").slice(0, 19) : "—";
}
