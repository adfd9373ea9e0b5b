import type { PhysicalVolume, StoragePool } from "../api";
import { ConfirmButton, DataTable, Field, FormFooter, PageHeading, Phase, type Column } from "../components";
import { gib, type PageProps } from "../context";
import { useCreateForm, valueOf } from "../form";
import { poolName } from "../names";
import { startsWith, statusIs } from "../refusals";

const rules = [
  { field: "name", when: startsWith("Имя пула", "pool name") },
  { field: "devices", when: statusIs(400, 404, 409, 500) },
];

const blank = { name: "", devices: [] as string[] };

function CreatePool({ api, data }: PageProps) {
  const form = useCreateForm(blank, rules);
  const { values, errors, set } = form;
  const create = form.submit((v) => api.post("/api/v1/storage-pool", { body: { name: v.name, initialPvs: v.devices } }));
  const free = data.devices.filter((d) => d.state === "free");
  const toggle = (stableId: string, on: boolean) =>
    set("devices", on ? [...values.devices, stableId] : values.devices.filter((id) => id !== stableId));
  return (
    <form onSubmit={create} aria-labelledby="create-pool-heading" class="create">
      <h2 id="create-pool-heading">Create a storage pool</h2>
      <div class="fields">
        <Field
          id="pool-name"
          label="Name"
          error={errors.name}
          hint="3 to 30 of a-z, 0-9 and -"
          control={(aria) => <input {...aria} value={values.name} onInput={(e) => set("name", valueOf(e))} />}
        />
        <fieldset
          class={errors.devices ? "field invalid" : "field"}
          aria-describedby={errors.devices ? "pool-devices-error" : undefined}
        >
          <legend>Free block devices</legend>
          {free.length === 0 && <p class="hint">No free device; the block-storage agent reports them.</p>}
          {free.map((d) => (
            <label key={d.stableId} class="check">
              <input
                type="checkbox"
                checked={values.devices.includes(d.stableId)}
                onChange={(e) => toggle(d.stableId, (e.currentTarget as HTMLInputElement).checked)}
              />
              {d.displayName} ({gib(d.sizeBytes)})
            </label>
          ))}
          {errors.devices && (
            <p id="pool-devices-error" class="field-error">
              {errors.devices}
            </p>
          )}
        </fieldset>
      </div>
      <FormFooter id="create-pool" label="Create pool" busy={form.busy} errors={errors} />
    </form>
  );
}

export function PoolsPage(props: PageProps) {
  const { api, data } = props;
  const columns: Column<StoragePool>[] = [
    { header: "Name", cell: (p) => p.spec.name },
    { header: "Phase", cell: (p) => <Phase phase={p.status.phase} /> },
    { header: "Size", cell: (p) => gib(p.status.sizeBytes) },
    { header: "Free", cell: (p) => gib(p.status.freeBytes) },
    { header: "Volume group", cell: (p) => p.spec.vgName || "—" },
    { header: "Volumes", cell: (p) => data.volumes.filter((v) => v.spec.poolId === p.status.id).length },
    { header: "Problem", cell: (p) => p.status.errorMessage || "—" },
    {
      header: "Actions",
      cell: (p) => (
        <ConfirmButton
          label={`Delete ${p.spec.name}`}
          question={`Delete the storage pool ${p.spec.name}? Its volume group is removed.`}
          confirm="Delete pool"
          action={() => api.del("/api/v1/storage-pool/{id}", { path: { id: p.status.id } })}
        />
      ),
    },
  ];
  const volumeColumns: Column<PhysicalVolume>[] = [
    { header: "Pool", cell: (v) => poolName(data, v.spec.poolId) },
    { header: "Device", cell: (v) => v.spec.displayName },
    { header: "Size", cell: (v) => gib(v.status.sizeBytes) },
    { header: "Phase", cell: (v) => <Phase phase={v.status.phase} /> },
  ];
  return (
    <>
      <PageHeading>Storage pools</PageHeading>
      <CreatePool {...props} />
      <DataTable caption="Storage pools, shared by every project" columns={columns} rows={data.pools} rowKey={(p) => p.status.id} />
      <DataTable caption="Physical volumes of the pools" columns={volumeColumns} rows={data.volumes} rowKey={(v) => v.status.id} />
    </>
  );
}
