import type { BlockDevice } from "../api";
import { DataTable, PageHeading, type Column } from "../components";
import { gib, when, type PageProps } from "../context";
import { poolName } from "../names";

export function DevicesPage({ data }: PageProps) {
  const columns: Column<BlockDevice>[] = [
    { header: "Device", cell: (d) => d.displayName },
    { header: "Size", cell: (d) => gib(d.sizeBytes) },
    { header: "Model", cell: (d) => d.model || "—" },
    { header: "Serial", cell: (d) => d.serial || "—" },
    { header: "State", cell: (d) => d.state },
    { header: "Pool", cell: (d) => (d.currentPoolId ? poolName(data, d.currentPoolId) : "—") },
    { header: "Last seen", cell: (d) => when(d.lastSeenAt) },
  ];
  return (
    <>
      <PageHeading>Block devices</PageHeading>
      <DataTable caption="The host's block devices, as the block-storage agent reports them" columns={columns} rows={data.devices} rowKey={(d) => d.stableId} />
    </>
  );
}
