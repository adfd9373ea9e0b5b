#pragma once

#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/error.h"
#include "tools/zarnctl/api.h"
#include "tools/zarnctl/follow.h"
#include "tools/zarnctl/output.h"
#include "tools/zarnctl/session.h"

namespace zarn::ctl {

// A family of records under one route prefix of the API, read and deleted alike.
template <typename Record>
struct ResourceKind {
  std::string_view noun;  // in messages: "vm", "disk", "pool", "attachment"
  std::string_view path;  // "/api/v1/vm"
};

// Records that people name, and may be named by on the command line.
template <typename Record>
concept Named = requires(const Record& record) {
  record.Spec.Name;
};

// True for the 36-character form of the ids the API hands out.
bool looksLikeID(std::string_view text);
// `text` as one segment of a URL path, escaped where it must be.
std::string escapePathSegment(std::string_view text);

template <typename Record>
std::string itemPath(const ResourceKind<Record>& kind, std::string_view id) {
  return std::string(kind.path) + "/" + escapePathSegment(id);
}

// "vm web-1" for named records, "attachment <id>" for the others.
template <typename Record>
std::string labelOf(const ResourceKind<Record>& kind, const Record& record) {
  if constexpr (Named<Record>) {
    return std::string(kind.noun) + " " + record.Spec.Name;
  } else {
    return std::string(kind.noun) + " " + record.Status.ID;
  }
}

// The id that `ref` stands for: an id as it is, else the id of the one record of that name
// the caller sees.
template <typename Record>
Result<std::string> resolveID(const Api& api, const ResourceKind<Record>& kind, const std::string& ref) {
  if constexpr (!Named<Record>) {
    return ref;
  } else {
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
}

template <typename Record>
Status listResources(Session& session, const ResourceKind<Record>& kind, const std::string& query = {}) {
  return showRoute<std::vector<Record>>(session, std::string(kind.path) + query);
}

template <typename Record>
Status showResource(Session& session, const ResourceKind<Record>& kind, const std::string& ref) {
  auto api = session.signedIn();
  if (!api) return fail(api.error());
  auto id = resolveID(*api, kind, ref);
  if (!id) return fail(id.error());
  auto body = api->call("GET", itemPath(kind, *id));
  if (!body) return fail(body.error());
  return printAnswerOf<Record>(session.options(), *body);
}

// After a request that changes a record (create, extend, reduce): prints the record as the API
// answered it or, with --wait, once it is "DONE".
template <typename Record>
Status reportChange(Session& session, const Api& api, const ResourceKind<Record>& kind,
                    const std::string& body, const WaitOptions& wait) {
  auto record = Api::decodeAnswer<Record>(body);
  if (!record) return fail(record.error());
  if (!wait.wait) return printAnswerOf<Record>(session.options(), body);
  auto done = followUntilDone(api, itemPath(kind, record->Status.ID), labelOf(kind, *record), wait);
  if (!done) return fail(done.error());
  return printAnswerOf<Record>(session.options(), *done);
}

// Asks for the deletion and, with --wait, follows the record until it is gone.
template <typename Record>
Status deleteResource(Session& session, const ResourceKind<Record>& kind, const std::string& ref,
                      const WaitOptions& wait) {
  auto api = session.signedIn();
  if (!api) return fail(api.error());
  auto id = resolveID(*api, kind, ref);
  if (!id) return fail(id.error());
  const std::string path = itemPath(kind, *id);
  auto body = api->call("DELETE", path);
  if (!body) return fail(body.error());
  auto record = Api::decodeAnswer<Record>(*body);
  if (!record) return fail(record.error());
  const std::string label = labelOf(kind, *record);
  if (wait.wait) {
    if (auto gone = followUntilGone(*api, path, label, wait); !gone) return gone;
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
