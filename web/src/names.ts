// Rows refer to each other by id; people know them by name.
import type { Data } from "./data";

interface Named {
  spec: { name: string };
  status: { id: string };
}

function nameIn(rows: Named[], id: string | null | undefined): string {
  if (!id) return "—";
  return rows.find((row) => row.status.id === id)?.spec.name ?? `${id.slice(0, 8)}…`;
}

export const vmName = (data: Data, id: string | null | undefined) => nameIn(data.vms, id);
export const diskName = (data: Data, id: string | null | undefined) => nameIn(data.disks, id);
export const poolName = (data: Data, id: string | null | undefined) => nameIn(data.pools, id);

// Who a row belongs to, as far as the console can know: an administrator's lists name each row's
// project and its owner's login; the stream may name a row's project.
export function ownerOf(data: Data, id: string, me: { id: string; login: string }): string {
  const project = data.owners[id];
  if (!project) return "unknown";
  if (project === me.id) return `${me.login} (you)`;
  return data.logins[project] ?? `${project.slice(0, 8)}…`;
}
