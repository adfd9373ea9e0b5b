import { Gauge, PageHeading } from "../components";
import type { PageProps } from "../context";
import { JournalTable } from "./journal";

export function OverviewPage({ data }: PageProps) {
  const r = data.resources;
  return (
    <>
      <PageHeading>Overview</PageHeading>
      <section aria-labelledby="capacity-heading">
        <h2 id="capacity-heading">Host capacity</h2>
        {r ? (
          <div class="gauges">
            <Gauge
              label="CPU cores"
              allocated={r.allocatedResources.allocatedCpuCores}
              total={r.systemResources.totalCpuCores}
              unit="cores"
            />
            <Gauge
              label="Memory"
              allocated={r.allocatedResources.allocatedMemoryMb}
              total={r.systemResources.totalMemoryMb}
              unit="MB"
            />
          </div>
        ) : (
          <p>Reading the host…</p>
        )}
        {r && (
          <p>
            {r.allocatedResources.activeVMs} of {r.allocatedResources.totalVMs} VMs running; host load{" "}
            {r.systemResources.systemLoad.toFixed(2)}.
            {r.availableResources.capacityExceeded && <strong> New VMs are refused: 80% is allocated.</strong>}
          </p>
        )}
      </section>
      <section aria-labelledby="counts-heading">
        <h2 id="counts-heading">Resources</h2>
        <ul class="counts">
          <li><a href="#/vms">{data.vms.length} VMs</a></li>
          <li><a href="#/disks">{data.disks.length} disks</a></li>
          <li><a href="#/pools">{data.pools.length} storage pools</a></li>
          <li><a href="#/attachments">{data.attachments.length} attachments</a></li>
          <li><a href="#/devices">{data.devices.length} block devices</a></li>
        </ul>
      </section>
      <section aria-labelledby="newest-heading">
        <h2 id="newest-heading">Newest journal entries</h2>
        <JournalTable caption="The ten newest journal entries" entries={data.journal.slice(0, 10)} />
      </section>
    </>
  );
}
