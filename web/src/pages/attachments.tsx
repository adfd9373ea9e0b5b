import type { Attachment } from "../api";
import { ConfirmButton, DataTable, Field, FormFooter, PageHeading, Phase, type Column } from "../components";
import { isAdmin, type PageProps } from "../context";
import { useCreateForm, valueOf } from "../form";
import { diskName, ownerOf, vmName } from "../names";
import { startsWith, statusIs } from "../refusals";

const rules = [
  { field: "diskId", when: startsWith("disk is") },
  { field: "vmId", when: statusIs(404) },
];

const blank = { vmId: "", diskId: "", deviceName: "" };

function CreateAttachment({ api, data }: PageProps) {
  const form = useCreateForm(blank, rules);
  const { values, errors, set } = form;
  const create = form.submit((v) =>
    api.post("/api/v1/attachment", { body: { spec: { vmId: v.vmId, diskId: v.diskId, deviceName: v.deviceName || null } } }),
  );
  return (
    <form onSubmit={create} aria-labelledby="create-attachment-heading" class="create">
      <h2 id="create-attachment-heading">Attach a disk</h2>
      <div class="fields">
        <Field
          id="attachment-vm"
          label="VM"
          error={errors.vmId}
          control={(aria) => (
            <select {...aria} value={values.vmId} onChange={(e) => set("vmId", valueOf(e))}>
              <option value="">Choose a VM</option>
              {data.vms.map((vm) => (
                <option key={vm.status.id} value={vm.status.id}>
                  {vm.spec.name}
                </option>
              ))}
            </select>
          )}
        />
        <Field
          id="attachment-disk"
          label="Disk"
          error={errors.diskId}
          control={(aria) => (
            <select {...aria} value={values.diskId} onChange={(e) => set("diskId", valueOf(e))}>
              <option value="">Choose a disk</option>
              {data.disks.map((d) => (
                <option key={d.status.id} value={d.status.id}>
                  {d.spec.name}
                </option>
              ))}
            </select>
          )}
        />
        <Field
          id="attachment-device"
          label="Device name in the guest"
          error={errors.deviceName}
          hint="Optional, such as vdb"
          control={(aria) => <input {...aria} value={values.deviceName} onInput={(e) => set("deviceName", valueOf(e))} />}
        />
      </div>
      <FormFooter id="create-attachment" label="Attach" busy={form.busy} errors={errors} />
    </form>
  );
}

export function AttachmentsPage(props: PageProps) {
  const { api, data, me } = props;
  const columns: Column<Attachment>[] = [
    { header: "VM", cell: (a) => vmName(data, a.spec.vmId) },
    { header: "Disk", cell: (a) => diskName(data, a.spec.diskId) },
    { header: "Device name", cell: (a) => a.spec.deviceName ?? "—" },
    ...(isAdmin(me) ? [{ header: "Owner", cell: (a: Attachment) => ownerOf(data, a.status.id, me) }] : []),
    { header: "Phase", cell: (a) => <Phase phase={a.status.phase} /> },
    {
      header: "Actions",
      cell: (a) => {
        const what = `${diskName(data, a.spec.diskId)} from ${vmName(data, a.spec.vmId)}`;
        return (
          <ConfirmButton
            label={`Detach ${what}`}
            question={`Detach the disk ${what}?`}
            confirm="Detach"
            action={() => api.del("/api/v1/attachment/{id}", { path: { id: a.status.id } })}
          />
        );
      },
    },
  ];
  return (
    <>
      <PageHeading>Attachments</PageHeading>
      <CreateAttachment {...props} />
      <DataTable caption="Disks attached to VMs" columns={columns} rows={data.attachments} rowKey={(a) => a.status.id} />
    </>
  );
}
