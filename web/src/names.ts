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

// Who a row belongs to, as far as the console can know: the stream names a row's project (a
// user's id); the lists name none.
export function ownerOf(data: Data, id: string, me: { id: string; login: string }): string {
  const project = data.owners[id];
  if (!project) return "unknown";
  return project === me.id ? `${me.login} (you)` : `${project.slice(0, 8)}…`;
}
