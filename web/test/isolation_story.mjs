// Two users and the administrator in one browser: neither user ever sees the other's rows, the
// administrator sees both with an owner column, crafted text in every free-text field shows as
// text (no dialog opens, no element is made of it), and a session ended behind the console's
// back takes its user to the login page.

import { admin } from "./stack.mjs";
import { fill, open, phaseReaches, row, run, visit } from "./browser.mjs";

const crafted = "<img src=x onerror=alert(1)>";

async function register(story, context, base, login) {
  const page = await story.newPage(context, base);
  await open(page, "");
  await fill(page, { Login: login, Password: `${login}-pass` });
  await page.getByRole("button", { name: "Register" }).click();
  await page.getByRole("heading", { name: "Overview", level: 1 }).waitFor();
  return page;
}

async function createVM(page, fields) {
  await visit(page, "VMs");
  const form = page.getByRole("form", { name: "Create a VM" });
  await fill(form, { "Memory (MB)": "128", "CPU cores": "0", ...fields });
  await form.getByRole("button", { name: "Create VM" }).click();
}

// Every cell of the table that holds exactly `text`, as shown.
const cellsShowing = (page, text) => page.locator("td", { hasText: text }).evaluateAll(
  (cells, wanted) => cells.filter((c) => c.textContent === wanted).length,
  text,
);

// What a page shows, on each of the pages that list a project's rows.
async function everyListing(page) {
  let text = "";
  for (const title of ["VMs", "Disks", "Attachments", "Journal", "Overview"]) {
    await visit(page, title);
    text += await page.locator("main").innerText();
  }
  return text;
}

await run("isolation", async (story, context, base) => {
  // A crafted login is refused, and both the typed text and the refusal stay text.
  const stranger = await story.newPage(context, base);
  await open(stranger, "");
  await fill(stranger, { Login: crafted, Password: "whatever-1" });
  await stranger.getByRole("button", { name: "Register" }).click();
  await stranger.locator("#login-error").waitFor();
  story.check((await stranger.getByLabel("Login").inputValue()) === crafted, "the crafted login stays in its field");

  const alice = await register(story, context, base, "alice");
  await visit(alice, "Block devices");
  await row(alice, "free").first().waitFor();
  await visit(alice, "Storage pools");
  const pool = alice.getByRole("form", { name: "Create a storage pool" });
  await fill(pool, { Name: "shared-pool" });
  await pool.getByRole("checkbox").first().check();
  await pool.getByRole("button", { name: "Create pool" }).click();
  await phaseReaches(alice, "shared-pool", "DONE");
  await visit(alice, "Disks");
  const disk = alice.getByRole("form", { name: "Create a disk" });
  await fill(disk, { Name: "alice-disk", "Storage pool": "shared-pool (DONE)" });
  await disk.getByRole("button", { name: "Create disk" }).click();
  await row(alice, "alice-disk").waitFor();

  // A crafted VM name is refused with a message that quotes it.
  await createVM(alice, { Name: crafted });
  await alice.locator("#vm-name-error").waitFor();
  story.check((await alice.locator("#vm-name-error").textContent()).includes(crafted), "the name's refusal quotes the text as text");
  await createVM(alice, { Name: "alice-vm", "Guest login": crafted });
  await row(alice, "alice-vm").waitFor();
  story.check((await cellsShowing(alice, crafted)) === 1, "the guest login shows as the text it is");

  await visit(alice, "Attachments");
  const attach = alice.getByRole("form", { name: "Attach a disk" });
  await fill(attach, { VM: "alice-vm", Disk: "alice-disk", "Device name in the guest": crafted });
  await attach.getByRole("button", { name: "Attach" }).click();
  await row(alice, "alice-vm").waitFor();
  story.check((await cellsShowing(alice, crafted)) === 1, "the device name shows as the text it is");

  const bob = await register(story, context, base, "bob");
  await createVM(bob, { Name: "bob-vm" });
  await row(bob, "bob-vm").waitFor();
  await story.audit(bob, "user-vms");

  const administrator = await story.newPage(context, base);
  await open(administrator, "");
  await fill(administrator, { Login: admin.login, Password: admin.password });
  await administrator.getByRole("button", { name: "Log in" }).click();
  await visit(administrator, "VMs");
  await row(administrator, "alice-vm").waitFor();
  await row(administrator, "bob-vm").waitFor();
  story.check(
    (await administrator.getByRole("columnheader", { name: "Owner" }).count()) === 1,
    "the administrator's table has an owner column",
  );
  for (const owner of ["alice", "bob"]) {
    story.check(
      (await row(administrator, `${owner}-vm`).locator("td", { hasText: owner }).evaluateAll(
        (cells, wanted) => cells.filter((c) => c.textContent === wanted).length,
        owner,
      )) === 1,
      `the owner column names ${owner} as the owner of ${owner}-vm`,
    );
  }
  story.check((await cellsShowing(administrator, crafted)) === 1, "the administrator sees the guest login as text");
  await story.audit(administrator, "admin-vms");

  // Bob's rows reached the administrator; neither user sees the other's.
  const bobSees = await everyListing(bob);
  for (const name of ["alice-vm", "alice-disk", crafted]) story.check(!bobSees.includes(name), `bob sees alice's ${name}`);
  const aliceSees = await everyListing(alice);
  story.check(!aliceSees.includes("bob-vm"), "alice sees bob's VM");

  for (const page of [stranger, alice, bob, administrator]) {
    story.check(page.dialogs.length === 0, `a dialog opened: ${page.dialogs}`);
    story.check((await page.locator("img").count()) === 0, "crafted text became an element");
  }

  // Bob's session ends behind the console's back: his next request takes him to the login page.
  await visit(bob, "VMs");
  await bob.evaluate(async () => {
    const { token } = JSON.parse(sessionStorage.getItem("zarn.session"));
    await fetch("/api/v1/auth/logout", { method: "POST", headers: { Authorization: `Bearer ${token}` } });
  });
  // While the console refreshes its lists it finds out by itself; otherwise the create does.
  const form = bob.getByRole("form", { name: "Create a VM" });
  await form
    .getByLabel("Name", { exact: true })
    .fill("bob-vm-2", { timeout: 5000 })
    .then(() => form.getByRole("button", { name: "Create VM" }).click({ timeout: 5000 }))
    .catch(() => undefined);
  await bob.getByText("Your session has ended; log in again.").waitFor();
  story.check(await bob.evaluate(() => sessionStorage.length === 0), "the ended session is forgotten");
});
