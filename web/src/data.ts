// What the console shows, read from the lists and kept current by the change stream.
import type {
  Api,
  Attachment,
  BlockDevice,
  Disk,
  JournalEntry,
  PhysicalVolume,
  ResourceInfo,
  StoragePool,
  VM,
} from "./api";
import type { Change } from "./live";

export interface Data {
  vms: VM[];
  disks: Disk[];
  attachments: Attachment[];
  pools: StoragePool[];
  volumes: PhysicalVolume[]; // every pool's
  devices: BlockDevice[];
  journal: JournalEntry[];
  resources: ResourceInfo | null;
  // The project of each row, as an administrator's lists or the change stream named it.
  owners: Record<string, string>;
  // The login of each project's owner, as an administrator's lists named it.
  logins: Record<string, string>;
}

export const emptyData: Data = {
  vms: [],
  disks: [],
  attachments: [],
  pools: [],
  volumes: [],
  devices: [],
  journal: [],
  resources: null,
  owners: {},
  logins: {},
};

const journalLength = 100;

// Every list; an administrator's name whose each row is.
export async function readLists(api: Api, administrator: boolean): Promise<Data> {
  const owned = administrator ? { query: { withProject: "true" } } : {};
  const [vms, disks, attachments, pools, devices, journal, resources] = await Promise.all([
    api.get("/api/v1/vm", owned),
    api.get("/api/v1/disk", owned),
    api.get("/api/v1/attachment", owned),
    api.get("/api/v1/storage-pool"),
    api.get("/api/v1/block-device"),
    api.get("/api/v1/events"),
    api.get("/api/v1/resources"),
  ]);
  const volumes = await Promise.all(
    pools.map((pool) =>
      api.get("/api/v1/storage-pool/{id}/physical-volume", { path: { id: pool.status.id } }).catch(() => []),
    ),
  );
  const owners: Record<string, string> = {};
  const logins: Record<string, string> = {};
  for (const row of [...vms, ...disks, ...attachments]) {
    if (!row.project) continue;
    owners[row.status.id] = row.project.id;
    logins[row.project.id] = row.project.owner;
  }
  return { vms, disks, attachments, pools, devices, journal, resources, volumes: volumes.flat(), owners, logins };
}

export async function readHost(api: Api): Promise<Pick<Data, "devices" | "resources">> {
  const [devices, resources] = await Promise.all([api.get("/api/v1/block-device"), api.get("/api/v1/resources")]);
  return { devices, resources };
}

interface Row {
  status: { id: string };
}

function upsert<T extends Row>(rows: T[], op: string, record: T): T[] {
  const rest = rows.filter((row) => row.status.id !== record.status.id);
  if (op === "deleted") return rest;
  const at = rows.findIndex((row) => row.status.id === record.status.id);
  if (at < 0) return [...rows, record];
  return rows.map((row, i) => (i === at ? record : row));
}

// The data after one change of the stream; a kind the console does not show changes nothing.
export function applyChange(data: Data, change: Change): Data {
  const owners =
    change.project && "status" in (change.record as object)
      ? { ...data.owners, [(change.record as Row).status.id]: change.project }
      : data.owners;
  switch (change.kind) {
    case "vm":
      return { ...data, owners, vms: upsert(data.vms, change.op, change.record as VM) };
    case "disk":
      return { ...data, owners, disks: upsert(data.disks, change.op, change.record as Disk) };
    case "attachment":
      return { ...data, owners, attachments: upsert(data.attachments, change.op, change.record as Attachment) };
    case "storage-pool":
      return { ...data, pools: upsert(data.pools, change.op, change.record as StoragePool) };
    case "physical-volume":
      return { ...data, volumes: upsert(data.volumes, change.op, change.record as PhysicalVolume) };
    case "journal": {
      const entry = change.record as JournalEntry;
      if (change.op !== "created" || data.journal.some((e) => e.id === entry.id)) return data;
      return { ...data, journal: [entry, ...data.journal].slice(0, journalLength) };
    }
    default:
      return data;
  }
}

// Which host readings a change may have moved: VMs hold capacity, pools and volumes hold devices.
export function touchesHost(change: Change): boolean {
  return ["vm", "storage-pool", "physical-volume"].includes(change.kind);
}
