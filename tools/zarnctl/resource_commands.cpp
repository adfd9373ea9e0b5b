// vm, disk, pool, attach, detach and attachment: the resources a user creates, follows and
// deletes.

#include <memory>
#include <string>
#include <vector>

#include "internal/domain/physical_volume.h"
#include "internal/json/writer.h"
#include "tools/zarnctl/arguments.h"
#include "tools/zarnctl/commands.h"
#include "tools/zarnctl/resource_kind.h"
#include "tools/zarnctl/terminal.h"

namespace zarn::zarnctl {
namespace {

// "a VM", "an attachment"
std::string withArticle(std::string_view noun) {
  // Chooses the article by the noun's first letter alone: "VM" gives "a VM", "attachment" gives
  // "an attachment", and "storage pool" gives "a storage pool".
  const bool vowel = std::string_view("aeiouAEIOU").find(noun.front()) != std::string_view::npos;
  return (vowel ? "an " : "a ") + std::string(noun);
}

// Posts a create (or another change) and reports the record it answers.
template <typename Record>
Status postChange(Session& session, const API& api, const ResourceKind<Record>& kind, const std::string& path,
                  const std::string& body, const WaitOptions& wait) {
  // The answer body is the changed record as the API returns it. reportChange decodes it and, with
  // --wait, follows it before printing, so creates, extends and reduces all go through this one
  // path.
  auto answer = api.call("POST", path, body);
  if (!answer) return fail(answer.error());
  return reportChange(session, api, kind, *answer, wait);
}

// Signs in before anything else, so a caller who is not logged in fails before any body is posted
// to the kind's collection path.
template <typename Record>
Status create(Session& session, const ResourceKind<Record>& kind, const std::string& body,
              const WaitOptions& wait) {
  auto api = session.signedIn();
  if (!api) return fail(api.error());
  return postChange(session, *api, kind, std::string(kind.path), body, wait);
}

// The handler keeps `kind` by reference, so the kind must outlive the command's run. In this file
// it is always one of kVMs, kDisks, kPools or kAttachments.
template <typename Record>
void addList(Commands& commands, CLI::App* group, const ResourceKind<Record>& kind, std::string_view what) {
  commands.on(group->add_subcommand("list", "List " + std::string(what) + "s"),
              [&session = commands.session, &kind] { return listResources(session, kind); });
}

// show and delete, which every kind has alike.
template <typename Record>
void addShowAndDelete(Commands& commands, CLI::App* group, const ResourceKind<Record>& kind,
                      std::string_view what) {
  Session& session = commands.session;
  // One Target serves both show and delete. Every group that calls this requires exactly one
  // subcommand, so only the one given fills it in a run. The shared_ptr keeps the Target alive in
  // both handlers after this function returns.
  auto target = std::make_shared<Target>();
  auto* show = group->add_subcommand("show", "Show " + withArticle(what));
  addTarget(commands, show, kind, *target);
  commands.on(show, [&session, &kind, target] { return showResource(session, kind, *target); });
  auto* remove = group->add_subcommand("delete", "Delete " + withArticle(what));
  addTarget(commands, remove, kind, *target);
  // Only delete takes --wait and --timeout, because show changes nothing it could follow.
  addWaitOptions(remove, target->wait);
  commands.on(remove, [&session, &kind, target] { return deleteResource(session, kind, *target); });
}

// Filled by the parser for `vm create` and held behind a shared_ptr, so the handler, which runs
// after parsing, reads the parsed values.
struct VMArgs {
  domain::VMSpec spec;
  int64_t cpuShare = 100;
  CLI::Option* cpuShareGiven = nullptr;  // left out, none is sent: whole cores
  WaitOptions wait;
};

// The guest's password is read like the account's: it never stands on the command line.
Status createVM(Session& session, VMArgs args) {
  // A failed read ends the command before any request is made.
  auto password = readSecret("Guest password for " + args.spec.Login + ": ");
  if (!password) return fail(password.error());
  domain::VM vm;
  vm.Spec = args.spec;
  // CPUPercent is set only when --cpu-share appeared on the command line. For example, --cpu-share
  // 50 sends 50, while leaving it out never sends the 100 held in VMArgs.
  if (args.cpuShareGiven->count() > 0) vm.Spec.CPUPercent = args.cpuShare;
  vm.Spec.Password = *password;
  auto body = json::encodeBody(vm);
  if (!body) return fail(body.error());
  return create(session, kVMs, *body, args.wait);
}

void addVMCommands(Commands& commands) {
  // require_subcommand(1) makes a bare `zarnctl vm` an error and lets exactly one of list, show,
  // delete or create run.
  auto* vm = commands.app.add_subcommand("vm", "Virtual machines")->require_subcommand(1);
  addList(commands, vm, kVMs, "VM");
  addShowAndDelete(commands, vm, kVMs, "VM");
  auto args = std::make_shared<VMArgs>();
  // Set before the option is added, so capture_default_str shows "root" in help and a VM made
  // without --guest-login gets root as its login.
  args->spec.Login = "root";
  auto* create =
      vm->add_subcommand("create", "Create a VM (the guest password is read like a login password)");
  create->add_option("name", args->spec.Name, "Its name: 3-20 letters, digits, '-' or '_'")->required();
  create->add_option("--cpus", args->spec.CPUCores, "Virtual CPU cores")->required()->check(wholeNumber());
  create->add_option("--memory", args->spec.MemoryMb, "Memory in MiB")->required()->check(wholeNumber());
  args->cpuShareGiven =
      create->add_option("--cpu-share", args->cpuShare, "Share of each core in percent (100 when left out)")
          ->check(wholeNumber());
  create->add_option("--guest-login", args->spec.Login, "The guest's login")->capture_default_str();
  addWaitOptions(create, args->wait);
  // The handler copies *args when it runs, after parsing, so createVM works on its own VMArgs.
  commands.on(create, [&session = commands.session, args] { return createVM(session, *args); });
}

struct DiskArgs {
  domain::BlockDeviceSpec spec;
  WaitOptions wait;
};

// --pool may be a name. It is turned into an id before the body is built, because the spec that is
// sent holds PoolID. A name shared by several pools fails here with a request for the id.
Status createDisk(Session& session, DiskArgs args) {
  auto api = session.signedIn();
  if (!api) return fail(api.error());
  auto pool = resolveID(*api, kPools, args.spec.PoolID);
  if (!pool) return fail(pool.error());
  domain::Disk disk;
  disk.Spec = args.spec;
  disk.Spec.PoolID = *pool;
  auto body = json::encodeBody(disk);
  if (!body) return fail(body.error());
  return postChange(session, *api, kDisks, std::string(kDisks.path), *body, args.wait);
}

Status listDisks(Session& session, const std::string& poolRef) {
  // With no --pool the plain list is shown. Otherwise the pool is resolved to its id, which goes
  // into a poolId query, escaped since the reference comes from the command line.
  if (poolRef.empty()) return listResources(session, kDisks);
  auto api = session.signedIn();
  if (!api) return fail(api.error());
  auto pool = resolveID(*api, kPools, poolRef);
  if (!pool) return fail(pool.error());
  return listResources(session, kDisks, "?poolId=" + escapePathSegment(*pool));
}

void addDiskCommands(Commands& commands) {
  Session& session = commands.session;
  auto* disk = commands.app.add_subcommand("disk", "Disks")->require_subcommand(1);
  addShowAndDelete(commands, disk, kDisks, "disk");
  auto pool = std::make_shared<std::string>();
  auto* list = disk->add_subcommand("list", "List disks");
  commands.names(list->add_option("--pool", *pool, "Only the disks of this pool (name or id)"), "pool");
  commands.on(list, [&session, pool] { return listDisks(session, *pool); });

  // This DiskArgs backs only create; list has its own string.
  auto args = std::make_shared<DiskArgs>();
  auto* create = disk->add_subcommand("create", "Create a disk in a storage pool");
  create->add_option("name", args->spec.Name, "Its name: 1-20 letters, digits, '-' or '_'")->required();
  create->add_option("--size", args->spec.SizeGb, "Size in GiB (1-10)")->required()->check(wholeNumber());
  commands.names(
      create->add_option("--pool", args->spec.PoolID, "The pool to take it from (name or id)")->required(),
      "pool");
  addWaitOptions(create, args->wait);
  commands.on(create, [&session, args] { return createDisk(session, *args); });
}

struct PoolArgs {
  std::string name;
  std::string type;
  std::vector<std::string> devices;
  std::string volume;
  WaitOptions wait;
};

// {"name": …, "type": …, "initialPvs": […]} and the like: the pool routes take plain objects.
std::string objectBody(const std::vector<std::pair<std::string, std::string>>& texts,
                       const std::string& listKey = {}, const std::vector<std::string>& list = {}) {
  // Writes the text members in the order given, then the list under listKey, but only when a key
  // is given. For example, ({{"pvId", v}}) gives an object holding only pvId, and ({}, "pvs",
  // devices) an object holding only the pvs array.
  json::Writer w;
  w.beginObject();
  for (const auto& [key, value] : texts) w.member(key, value);
  if (!listKey.empty()) w.member(listKey, list);
  w.endObject();
  return w.text();
}

// The type is always written, as an empty string when --type was not given. --device is required,
// so initialPvs holds at least one entry.
Status createPool(Session& session, const PoolArgs& args) {
  return create(session, kPools,
                objectBody({{"name", args.name}, {"type", args.type}}, "initialPvs", args.devices),
                args.wait);
}

Status extendPool(Session& session, const PoolArgs& args) {
  auto api = session.signedIn();
  if (!api) return fail(api.error());
  // args.name holds the existing pool's name or id here. The change is posted to the pool's item
  // path with ":extend" appended, and its body holds only the pvs list.
  auto pool = resolveID(*api, kPools, args.name);
  if (!pool) return fail(pool.error());
  return postChange(session, *api, kPools, itemPath(kPools, *pool) + ":extend",
                    objectBody({}, "pvs", args.devices), args.wait);
}

// The volume may be named by its id, its device's stable id or its device's name.
Result<std::string> resolveVolume(const API& api, const std::string& poolID, const std::string& ref) {
  // Lists the pool's volumes and returns the first one whose id, stable id or display name equals
  // ref. For example, a ref equal to one volume's DisplayName gives that volume's Status.ID.
  auto volumes = api.get<std::vector<domain::PhysicalVolume>>(itemPath(kPools, poolID) + "/physical-volume");
  if (!volumes) return fail(volumes.error());
  for (const auto& pv : *volumes) {
    if (pv.Status.ID == ref || pv.Spec.StableID == ref || pv.Spec.DisplayName == ref) return pv.Status.ID;
  }
  return fail("the pool has no volume " + ref);
}

// The pool is resolved first because the volume list is read under the pool's id. Both lookups
// must succeed before anything is posted.
Status reducePool(Session& session, const PoolArgs& args) {
  auto api = session.signedIn();
  if (!api) return fail(api.error());
  auto pool = resolveID(*api, kPools, args.name);
  if (!pool) return fail(pool.error());
  auto volume = resolveVolume(*api, *pool, args.volume);
  if (!volume) return fail(volume.error());
  return postChange(session, *api, kPools, itemPath(kPools, *pool) + ":reduce",
                    objectBody({{"pvId", *volume}}), args.wait);
}

Status listVolumes(Session& session, const std::string& poolRef) {
  auto api = session.signedIn();
  if (!api) return fail(api.error());
  auto pool = resolveID(*api, kPools, poolRef);
  if (!pool) return fail(pool.error());
  // Goes through showRoute, so -o json prints the API's body unchanged and the table follows the
  // usual view.
  return showRoute<std::vector<domain::PhysicalVolume>>(session,
                                                        itemPath(kPools, *pool) + "/physical-volume");
}

void addPoolArgument(Commands& commands, CLI::App* command, std::string& pool) {
  commands.names(command->add_option("pool", pool, "The pool's name or id")->required(), "pool");
}

void addDevices(Commands& commands, CLI::App* command, std::vector<std::string>& devices) {
  commands.names(
      command->add_option("--device", devices, "A free device's stable id (repeat for more)")->required(),
      "device");
}

void addPoolCommands(Commands& commands) {
  Session& session = commands.session;
  auto* pool = commands.app.add_subcommand("pool", "Storage pools built from the host's block devices")
                   ->require_subcommand(1);
  addList(commands, pool, kPools, "storage pool");
  addShowAndDelete(commands, pool, kPools, "storage pool");

  // One PoolArgs backs create, extend, reduce and volumes. Since the group requires exactly one
  // subcommand, only the fields of the given one are filled. args->name is the new pool's name for
  // create and a reference to an existing pool for the others.
  auto args = std::make_shared<PoolArgs>();
  auto* create =
      pool->add_subcommand("create", "Create a pool from free block devices (see: zarnctl devices)");
  create->add_option("name", args->name, "Its name: 3-30 of a-z, 0-9 and '-'")->required();
  addDevices(commands, create, args->devices);
  create->add_option("--type", args->type, "Pool type (lvm when left out)");
  addWaitOptions(create, args->wait);
  commands.on(create, [&session, args] { return createPool(session, *args); });

  auto* extend = pool->add_subcommand("extend", "Add free block devices to a pool");
  addPoolArgument(commands, extend, args->name);
  addDevices(commands, extend, args->devices);
  addWaitOptions(extend, args->wait);
  commands.on(extend, [&session, args] { return extendPool(session, *args); });

  auto* reduce = pool->add_subcommand("reduce", "Remove a physical volume from a pool");
  addPoolArgument(commands, reduce, args->name);
  reduce->add_option("volume", args->volume, "The volume's id, or its device's stable id or name")
      ->required();
  addWaitOptions(reduce, args->wait);
  commands.on(reduce, [&session, args] { return reducePool(session, *args); });

  auto* volumes = pool->add_subcommand("volumes", "List a pool's physical volumes");
  addPoolArgument(commands, volumes, args->name);
  commands.on(volumes, [&session, args] { return listVolumes(session, args->name); });
}

struct AttachArgs {
  std::string vm, disk;
  std::string deviceName;  // none when empty
  WaitOptions wait;
};

// The VM and the disk are each resolved to ids, so either may be given by name. The device name is
// set only when --device was given.
Status attach(Session& session, const AttachArgs& args) {
  auto api = session.signedIn();
  if (!api) return fail(api.error());
  auto vm = resolveID(*api, kVMs, args.vm);
  if (!vm) return fail(vm.error());
  auto disk = resolveID(*api, kDisks, args.disk);
  if (!disk) return fail(disk.error());
  domain::Attachment attachment;
  attachment.Spec.VMID = *vm;
  attachment.Spec.DiskID = *disk;
  if (!args.deviceName.empty()) attachment.Spec.DeviceName = args.deviceName;
  auto body = json::encodeBody(attachment);
  if (!body) return fail(body.error());
  return postChange(session, *api, kAttachments, std::string(kAttachments.path), *body, args.wait);
}

void addAttachmentCommands(Commands& commands) {
  Session& session = commands.session;
  auto args = std::make_shared<AttachArgs>();
  auto* attachCommand = commands.app.add_subcommand("attach", "Attach a disk to a VM");
  commands.names(attachCommand->add_option("vm", args->vm, "The VM's name or id")->required(), "vm");
  commands.names(attachCommand->add_option("disk", args->disk, "The disk's name or id")->required(), "disk");
  attachCommand->add_option("--device", args->deviceName, "The guest's device name");
  addWaitOptions(attachCommand, args->wait);
  commands.on(attachCommand, [&session, args] { return attach(session, *args); });

  auto target = std::make_shared<Target>();
  // detach shares addTarget and deleteResource with `attachment delete`, so it takes the same vm
  // and disk, or the attachment's id alone.
  auto* detach = commands.app.add_subcommand("detach", "Detach a disk from a VM: delete the attachment");
  addTarget(commands, detach, kAttachments, *target);
  addWaitOptions(detach, target->wait);
  commands.on(detach, [&session, target] { return deleteResource(session, kAttachments, *target); });

  auto* group =
      commands.app.add_subcommand("attachment", "Attachments of disks to VMs")->require_subcommand(1);
  addList(commands, group, kAttachments, "attachment");
  addShowAndDelete(commands, group, kAttachments, "attachment");
}

}  // namespace

// --timeout needs --wait, so CLI11 rejects it when given alone. It accepts whole seconds from 1 to
// 86400 (24 hours). Its default is whatever WaitOptions holds, which capture_default_str shows in
// help.
void addWaitOptions(CLI::App* command, WaitOptions& wait) {
  constexpr int kLongestWaitSeconds = 24 * 60 * 60;
  auto* waitFlag = command->add_flag("--wait", wait.wait, "Follow it until it is done (or gone)");
  command->add_option("--timeout", wait.timeoutSeconds, "How long --wait follows it, in seconds")
      ->capture_default_str()
      ->check(wholeNumber(1, kLongestWaitSeconds))
      ->needs(waitFlag);
}

void addResourceCommands(Commands& commands) {
  addVMCommands(commands);
  addDiskCommands(commands);
  addPoolCommands(commands);
  addAttachmentCommands(commands);
}

}  // namespace zarn::zarnctl
