import type { VM } from "../api";
import { ConfirmButton, type Aria, DataTable, Field, FormFooter, PageHeading, Phase, type Column } from "../components";
import { isAdmin, when, type PageProps } from "../context";
import { useCreateForm, valueOf } from "../form";
import { ownerOf } from "../names";
import { startsWith, statusIs } from "../refusals";

const rules = [
  { field: "name", when: startsWith("Имя ВМ", "ВМ с именем", "VM name", "a VM named") },
  { field: "size", when: statusIs(409) },
];

const blank = { name: "", memoryMb: "512", cpuCores: "1", cpuPercent: "100", login: "", password: "" };

function CreateVM({ api }: PageProps) {
  const form = useCreateForm(blank, rules);
  const { values, errors, set } = form;
  const create = form.submit((v) =>
    api.post("/api/v1/vm", {
      body: {
        spec: {
          name: v.name,
          memoryMb: Number(v.memoryMb),
          cpuCores: Number(v.cpuCores),
          cpuPercent: Number(v.cpuPercent),
          login: v.login,
          password: v.password,
        },
      },
    }),
  );
  const input = (key: keyof typeof blank, type = "text", extra = {}) =>
    (aria: Aria) => <input {...aria} {...extra} type={type} value={values[key]} onInput={(e) => set(key, valueOf(e))} />;
  return (
    <form onSubmit={create} aria-labelledby="create-vm-heading" class="create">
      <h2 id="create-vm-heading">Create a VM</h2>
      <div class="fields">
        <Field id="vm-name" label="Name" error={errors.name} hint="3 to 20 letters, digits, - and _" control={input("name")} />
        <fieldset class={errors.size ? "field invalid" : "field"} aria-describedby={errors.size ? "vm-size-error" : undefined}>
          <legend>Size</legend>
          <Field id="vm-memory" label="Memory (MB)" error={errors.memoryMb} control={input("memoryMb", "number", { min: 0 })} />
          <Field id="vm-cores" label="CPU cores" error={errors.cpuCores} control={input("cpuCores", "number", { min: 0 })} />
          <Field
            id="vm-percent"
            label="Share of each core (%)"
            error={errors.cpuPercent}
            control={input("cpuPercent", "number", { min: 0, max: 100 })}
          />
          {errors.size && (
            <p id="vm-size-error" class="field-error">
              {errors.size}
            </p>
          )}
        </fieldset>
        <Field id="vm-login" label="Guest login" error={errors.login} control={input("login", "text", { autoComplete: "off" })} />
        <Field
          id="vm-password"
          label="Guest password"
          error={errors.password}
          control={input("password", "password", { autoComplete: "new-password" })}
        />
      </div>
      <FormFooter id="create-vm" label="Create VM" busy={form.busy} errors={errors} />
    </form>
  );
}

export function VMsPage(props: PageProps) {
  const { api, data, me } = props;
  const columns: Column<VM>[] = [
    { header: "Name", cell: (vm) => vm.spec.name },
    ...(isAdmin(me) ? [{ header: "Owner", cell: (vm: VM) => ownerOf(data, vm.status.id, me) }] : []),
    { header: "Phase", cell: (vm) => <Phase phase={vm.status.phase} /> },
    { header: "CPU", cell: (vm) => `${vm.spec.cpuCores} × ${vm.spec.cpuPercent ?? 100}%` },
    { header: "Memory", cell: (vm) => `${vm.spec.memoryMb} MB` },
    { header: "Guest login", cell: (vm) => vm.spec.login || "—" },
    { header: "Port", cell: (vm) => vm.status.port ?? "—" },
    { header: "Created", cell: (vm) => when(vm.status.createdAt) },
    {
      header: "Actions",
      cell: (vm) => (
        <ConfirmButton
          label={`Delete ${vm.spec.name}`}
          question={`Delete the VM ${vm.spec.name}? Its attachments go with it.`}
          confirm="Delete VM"
          action={() => api.del("/api/v1/vm/{id}", { path: { id: vm.status.id } })}
        />
      ),
    },
  ];
  return (
    <>
      <PageHeading>Virtual machines</PageHeading>
      <CreateVM {...props} />
      <DataTable caption="Virtual machines" columns={columns} rows={data.vms} rowKey={(vm) => vm.status.id} />
    </>
  );
}
