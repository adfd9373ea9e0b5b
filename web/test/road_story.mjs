// A user's whole road in the console, in headless chromium against the real zarn and both
// agent simulators: register, a pool from two devices, a disk, a VM and an attachment, each
// seen reaching "DONE" without a reload, a capacity refusal beside the form, then detach,
// delete everything and log out. Every page is audited with axe-core and photographed.

import { fill, gone, open, phaseReaches, row, run, visit } from "./browser.mjs";

const user = { login: "operator", password: "operator-pass" };

// Whether this zarn serves the change stream: the console must then follow it, not poll.
async function servesChanges(base, token) {
  const controller = new AbortController();
  const res = await fetch(`${base}/api/v1/changes`, { headers: { Authorization: `Bearer ${token}` }, signal: controller.signal });
  controller.abort();
  return res.status !== 404;
}

const token = (page) => page.evaluate(() => JSON.parse(sessionStorage.getItem("zarn.session")).token);

await run("road", async (story, context, base) => {
  const page = await story.newPage(context, base);
  const requested = [];
  page.on("request", (req) => requested.push(req.url()));

  await open(page, "");
  await story.audit(page, "login");
  await fill(page, { Login: user.login, Password: user.password });
  await page.getByRole("button", { name: "Register" }).click();
  await page.getByRole("heading", { name: "Overview", level: 1 }).waitFor();
  // The page is never loaded again from here on: every change below arrives live.
  await page.evaluate(() => (globalThis.loadedOnce = true));

  const session = await token(page);
  const followsStream = await servesChanges(base, session);
  await page.locator(`[data-live="${followsStream ? "live" : "polling"}"]`).waitFor();

  await visit(page, "Block devices");
  await row(page, "free").nth(1).waitFor();
  await story.audit(page, "devices");

  await visit(page, "Storage pools");
  const pool = page.getByRole("form", { name: "Create a storage pool" });
  await fill(pool, { Name: "pool-a" });
  const devices = pool.getByRole("checkbox");
  await devices.nth(1).waitFor();
  await devices.nth(0).check();
  await devices.nth(1).check();
  await pool.getByRole("button", { name: "Create pool" }).click();
  await phaseReaches(page, "pool-a", "DONE");
  await row(page, "pool-a").nth(2).waitFor(); // the pool and its two volumes
  await story.audit(page, "pools");

  await visit(page, "Disks");
  const disk = page.getByRole("form", { name: "Create a disk" });
  await fill(disk, { Name: "data", "Size (GB)": "2", "Storage pool": "pool-a (DONE)" });
  await disk.getByRole("button", { name: "Create disk" }).click();
  await phaseReaches(page, "data", "DONE");
  story.check((await row(page, "data").textContent()).includes("pool-a"), "the disk's row names its pool");

  // A VM that takes every core of the host, so that the next one is refused for capacity.
  const cores = await page.evaluate(
    async (t) => (await (await fetch("/api/v1/resources", { headers: { Authorization: `Bearer ${t}` } })).json()).systemResources.totalCpuCores,
    session,
  );
  await visit(page, "VMs");
  const vm = page.getByRole("form", { name: "Create a VM" });
  await fill(vm, { Name: "web-1", "Memory (MB)": "256", "CPU cores": String(cores), "Guest login": "root", "Guest password": "guest-pass" });
  await vm.getByRole("button", { name: "Create VM" }).click();
  await phaseReaches(page, "web-1", "DONE");
  await fill(vm, { Name: "web-2", "Memory (MB)": "256", "CPU cores": "1" });
  await vm.getByRole("button", { name: "Create VM" }).click();
  const refusal = page.locator("#vm-size-error");
  await refusal.waitFor();
  story.check((await refusal.textContent()).startsWith("not enough resources on the host"), "the capacity refusal is the API's text, in the browser's language");
  story.check(
    (await vm.getByRole("group", { name: "Size" }).getAttribute("aria-describedby")) === "vm-size-error",
    "the refusal is tied to the fields it is about",
  );
  story.check((await row(page, "web-2").count()) === 0, "the refused VM is not listed");
  await story.audit(page, "vms");

  await visit(page, "Attachments");
  const attach = page.getByRole("form", { name: "Attach a disk" });
  await fill(attach, { VM: "web-1", Disk: "data", "Device name in the guest": "vdb" });
  await attach.getByRole("button", { name: "Attach" }).click();
  await phaseReaches(page, "vdb", "DONE");
  const attachment = await row(page, "vdb").textContent();
  story.check(attachment.includes("web-1") && attachment.includes("data"), `the attachment names its VM and disk: ${attachment}`);
  await story.audit(page, "attachments");

  await visit(page, "Overview");
  await page.getByRole("img", { name: new RegExp(`^CPU cores: ${cores} of ${cores} cores allocated`) }).waitFor();
  await row(page, "web-1").first().waitFor(); // the journal's newest entries
  await story.audit(page, "overview");
  await visit(page, "Journal");
  await story.audit(page, "journal");

  // Detach and delete, each after its confirmation; a cancelled one changes nothing.
  await visit(page, "Attachments");
  await page.getByRole("button", { name: "Detach data from web-1" }).click();
  await page.getByRole("dialog").getByRole("button", { name: "Cancel" }).click();
  story.check((await row(page, "vdb").count()) === 1, "a cancelled detach keeps the attachment");
  await page.getByRole("button", { name: "Detach data from web-1" }).click();
  await page.getByRole("dialog").getByRole("button", { name: "Detach" }).click();
  await gone(page, "vdb");
  for (const [title, name, confirm] of [["VMs", "web-1", "Delete VM"], ["Disks", "data", "Delete disk"], ["Storage pools", "pool-a", "Delete pool"]]) {
    await visit(page, title);
    await page.getByRole("button", { name: `Delete ${name}` }).click();
    await page.getByRole("dialog").getByRole("button", { name: confirm }).click();
    await gone(page, name);
  }

  story.check(await page.evaluate(() => globalThis.loadedOnce === true), "the page was never reloaded");
  story.check(await page.evaluate(() => localStorage.length === 0), "nothing is kept in localStorage");
  story.check(!requested.some((url) => url.includes(session)), "the token never appears in a URL");
  story.check(page.dialogs.length === 0, `no browser dialog opened: ${page.dialogs}`);

  await page.getByRole("button", { name: "Log out" }).click();
  await page.getByText("You have logged out.").waitFor();
  story.check(await page.evaluate(() => sessionStorage.length === 0), "logging out forgets the session");
  const after = await fetch(`${base}/api/v1/auth/me`, { headers: { Authorization: `Bearer ${session}` } });
  story.check(after.status === 401, `the server ended the session (GET /auth/me: ${after.status})`);
});
