import type { Disk } from "../api";
import { ConfirmButton, DataTable, Field, FormFooter, PageHeading, Phase, type Column } from "../components";
import { isAdmin, type PageProps } from "../context";
import { useCreateForm, valueOf } from "../form";
import { ownerOf, poolName, vmName } from "../names";
import { startsWith, statusIs } from "../refusals";

const rules = [
  { field: "name", when: startsWith("Имя диска", "Диск с именем", "disk name", "a disk named") },
  { field: "sizeGb", when: startsWith("Размер диска", "disk size") },
  { field: "sizeGb", when: statusIs(409) },
  { field: "poolId", when: statusIs(404, 500) },
];

const blank = { name: "", sizeGb: "1", poolId: "" };

function CreateDisk({ api, data }: PageProps) {
  const form = useCreateForm(blank, rules);
  const { values, errors, set } = form;
  const create = form.submit((v) =>
    api.post("/api/v1/disk", { body: { spec: { name: v.name, sizeGb: Number(v.sizeGb), poolId: v.poolId } } }),
  );
  return (
    <form onSubmit={create} aria-labelledby="create-disk-heading" class="create">
      <h2 id="create-disk-heading">Create a disk</h2>
      <div class="fields">
        <Field
          id="disk-name"
          label="Name"
          error={errors.name}
          hint="1 to 20 letters, digits, - and _; unique across projects"
          control={(aria) => <input {...aria} value={values.name} onInput={(e) => set("name", valueOf(e))} />}
        />
        <Field
          id="disk-size"
          label="Size (GB)"
          error={errors.sizeGb}
          control={(aria) => (
            <input {...aria} type="number" min={1} max={10} value={values.sizeGb} onInput={(e) => set("sizeGb", valueOf(e))} />
          )}
        />
        <Field
          id="disk-pool"
          label="Storage pool"
          error={errors.poolId}
          control={(aria) => (
            <select {...aria} value={values.poolId} onChange={(e) => set("poolId", valueOf(e))}>
              <option value="">Choose a pool</option>
              {data.pools.map((p) => (
                <option key={p.status.id} value={p.status.id}>
                  {p.spec.name} ({p.status.phase})
                </option>
              ))}
            </select>
          )}
        />
      </div>
      <FormFooter id="create-disk" label="Create disk" busy={form.busy} errors={errors} />
    </form>
  );
}

export function DisksPage(props: PageProps) {
  const { api, data, me } = props;
  const attachedTo = (disk: Disk) => {
    const a = data.attachments.find((x) => x.spec.diskId === disk.status.id && !x.spec.deletedAt);
    return a ? vmName(data, a.spec.vmId) : "—";
  };
  const columns: Column<Disk>[] = [
    { header: "Name", cell: (d) => d.spec.name },
    ...(isAdmin(me) ? [{ header: "Owner", cell: (d: Disk) => ownerOf(data, d.status.id, me) }] : []),
    { header: "Phase", cell: (d) => <Phase phase={d.status.phase} /> },
    { header: "Pool", cell: (d) => poolName(data, d.spec.poolId) },
    { header: "Size", cell: (d) => `${d.spec.sizeGb} GB` },
    { header: "Device", cell: (d) => d.status.devicePath || "—" },
    { header: "Attached to", cell: attachedTo },
    {
      header: "Actions",
      cell: (d) => (
        <ConfirmButton
          label={`Delete ${d.spec.name}`}
          question={`Delete the disk ${d.spec.name}? Its data is lost.`}
          confirm="Delete disk"
          action={() => api.del("/api/v1/disk/{id}", { path: { id: d.status.id } })}
        />
      ),
    },
  ];
  return (
    <>
      <PageHeading>Disks</PageHeading>
      <CreateDisk {...props} />
      <DataTable caption="Disks" columns={columns} rows={data.disks} rowKey={(d) => d.status.id} />
    </>
  );
}
