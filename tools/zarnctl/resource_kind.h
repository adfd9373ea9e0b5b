#pragma once

#include <iostream>
#include <string>
#include <vector>

#include "internal/core/error.h"
#include "tools/zarnctl/api.h"
#include "tools/zarnctl/commands.h"
#include "tools/zarnctl/detachments.h"
#include "tools/zarnctl/follow.h"
#include "tools/zarnctl/kinds.h"
#include "tools/zarnctl/output.h"
#include "tools/zarnctl/session.h"

namespace zarn::ctl {

// What names one record on the command line, and how long to follow a change of it.
struct Target {
  std::string ref;   // a name or an id; for an attachment its id, or its VM
  std::string disk;  // an attachment's disk, after its VM
  WaitOptions wait;
};

// The id that `ref` stands for: an id as it is, else the id of the one record of that name
// the caller sees.
template <Named Record>
Result<std::string> resolveID(const Api& api, const ResourceKind<Record>& kind, const std::string& ref) {
  if (looksLikeID(ref)) return ref;
  auto all = api.get<std::vector<Record>>(kind.path);
  if (!all) return fail(all.error());
  std::vector<std::string> ids;
  for (const auto& record : *all) {
    if (record.Spec.Name == ref) ids.push_back(record.Status.ID);
  }
  if (ids.empty()) return fail("no " + std::string(kind.noun) + " named " + ref);
  if (ids.size() > 1)
    return fail("several " + std::string(kind.noun) + "s are named " + ref + ": give the id");
  return ids.front();
}

// An attachment is named by its id alone, or by its VM and its disk (each by name or id).
Result<std::string> resolveAttachment(const Api& api, const std::string& idOrVM, const std::string& disk);

template <typename Record>
Result<std::string> resolveTarget(const Api& api, const ResourceKind<Record>& kind, const Target& target) {
  if constexpr (Named<Record>) {
    return resolveID(api, kind, target.ref);
  } else {
    return resolveAttachment(api, target.ref, target.disk);
  }
}

// The arguments that name a record of `kind` on `command`: a name or an id; for an attachment its
// VM and its disk, or its id alone.
template <typename Record>
void addTarget(Commands& commands, CLI::App* command, const ResourceKind<Record>& kind, Target& target) {
  if constexpr (Named<Record>) {
    commands.names(command->add_option("name", target.ref, "Its name, or its id")->required(),
                   std::string(kind.noun));
  } else {
    commands.names(command->add_option("vm", target.ref, "The VM (name or id); or the attachment's id alone")
                       ->required(),
                   "vm");
    commands.names(command->add_option("disk", target.disk, "The disk (name or id)"), "disk");
  }
}

template <typename Record>
Status listResources(Session& session, const ResourceKind<Record>& kind, const std::string& query = {}) {
  return showRoute<std::vector<Record>>(session, std::string(kind.path) + query);
}

template <typename Record>
Status showResource(Session& session, const ResourceKind<Record>& kind, const Target& target) {
  auto api = session.signedIn();
  if (!api) return fail(api.error());
  auto id = resolveTarget(*api, kind, target);
  if (!id) return fail(id.error());
  auto body = api->call("GET", itemPath(kind, *id));
  if (!body) return fail(body.error());
  return printAnswerOf<Record>(*api, session.options(), *body, View::Record);
}

template <typename Record>
FollowedRecord followedRecord(const ResourceKind<Record>& kind, const Record& record) {
  return {.path = itemPath(kind, record.Status.ID),
          .label = labelOf(kind, record),
          .changeKind = std::string(kind.changes),
          .id = record.Status.ID};
}

// After a request that changes a record (create, extend, reduce): prints the record as the API
// answered it or, with --wait, once it is "DONE".
template <typename Record>
Status reportChange(Session& session, const Api& api, const ResourceKind<Record>& kind,
                    const std::string& body, const WaitOptions& wait) {
  auto record = Api::decodeAnswer<Record>(body);
  if (!record) return fail(record.error());
  if (!wait.wait) return printAnswerOf<Record>(api, session.options(), body);
  auto done = followUntilDone(api, followedRecord(kind, *record), wait);
  if (!done) return fail(done.error());
  return printAnswerOf<Record>(api, session.options(), *done);
}

// What a deletion of `record` waits for, where the API can tell.
template <typename Record>
WaitReason deletionWaitsFor(const Api& api, const Record& record) {
  if constexpr (requires { pendingDetachments(api, record); }) {
    return [&api, record] { return pendingDetachments(api, record); };
  } else {
    return {};
  }
}

// Asks for the deletion and, with --wait, follows the record until it is gone.
template <typename Record>
Status deleteResource(Session& session, const ResourceKind<Record>& kind, const Target& target) {
  const WaitOptions& wait = target.wait;
  auto api = session.signedIn();
  if (!api) return fail(api.error());
  auto id = resolveTarget(*api, kind, target);
  if (!id) return fail(id.error());
  auto body = api->call("DELETE", itemPath(kind, *id));
  if (!body) return fail(body.error());
  auto record = Api::decodeAnswer<Record>(*body);
  if (!record) return fail(record.error());
  const FollowedRecord followed = followedRecord(kind, *record);
  const std::string& label = followed.label;
  if (wait.wait) {
    if (auto gone = followUntilGone(*api, followed, wait, deletionWaitsFor(*api, *record)); !gone)
      return gone;
  }
  if (session.options().json()) {
    std::cout << *body << std::flush;
  } else {
    std::cout << label << (wait.wait ? " deleted" : " is being deleted (" + record->Status.Phase + ")")
              << "\n";
  }
  return {};
}

}  // namespace zarn::ctl
