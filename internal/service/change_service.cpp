/*
 * Turns rows of the stored change feed into typed records. changeOf finds the row's kind in
 * kRecords, parses its JSON data into columns with storedColumns, then runs that kind's reader,
 * which builds the store row and converts it to the API record. ChangeService::Read applies
 * changeOf to each row a repository read returns and works out how far the page got.
 */
#include "internal/service/change_service.h"

#include <algorithm>

#include "internal/json/decode.h"
#include "internal/log/logger.h"
#include "internal/service/conversions.h"
#include "internal/service/event_service.h"

namespace zarn::service {

namespace {

// The feed keeps a row's columns as json_object made them: texts, integers and nulls.
Result<store::dqlite::Value> storedValue(const json::Value& value) {
  if (value.isNull()) return store::dqlite::Value();
  if (value.isString()) return store::dqlite::Value(*value.string());
  // Nulls and strings map directly; anything else is read as an integer and fails if it is not
  // one.
  auto number = value.integer();
  if (!number) return fail(number.error());
  return store::dqlite::Value(*number);
}

Result<store::StoredColumns> storedColumns(std::string_view data) {
  auto document = json::Document::parse(data);
  if (!document) return fail(document.error());
  store::StoredColumns columns;
  // The first member that fails to convert stops the walk and fails the whole row.
  auto st = document->root().forEachMember([&](std::string_view name, const json::Value& value) -> Status {
    auto stored = storedValue(value);
    if (!stored) return fail(stored.error());
    columns.emplace(name, std::move(*stored));
    return {};
  });
  if (!st) return fail(st.error());
  return columns;
}

// fromColumns builds the store row from the columns; toRecord makes the API record, which goes
// into the variant.
template <auto fromColumns, auto toRecord>
Result<ChangeRecord> recordOf(const store::StoredColumns& columns) {
  auto row = fromColumns(columns);
  if (!row) return fail(row.error());
  return ChangeRecord(toRecord(*row));
}

using RecordOf = Result<ChangeRecord> (*)(const store::StoredColumns&);

struct KindRecord {
  std::string_view kind;
  RecordOf read;
};

// In the order of kChangeKinds.
constexpr KindRecord kRecords[] = {
    {"vm", recordOf<store::vmFromColumns, vmUserRecord>},
    {"disk", recordOf<store::diskFromColumns, diskEntityToModel>},
    {"attachment", recordOf<store::attachmentFromColumns, attachmentEntityToModel>},
    {"storage-pool", recordOf<store::storagePoolFromColumns, storagePoolEntityToModel>},
    {"physical-volume", recordOf<store::physicalVolumeFromColumns, physicalVolumeEntityToModel>},
    {"journal", recordOf<store::eventFromColumns, eventEntityToModel>},
};

}  // namespace

Result<Change> changeOf(const store::ChangeEntity& row) {
  const auto* kind = std::find_if(std::begin(kRecords), std::end(kRecords),
                                  [&](const KindRecord& k) { return k.kind == row.Kind; });
  // An unknown kind fails before the data is parsed.
  if (kind == std::end(kRecords)) return fail("unknown change kind \"" + row.Kind + "\"");
  auto columns = storedColumns(row.Data);
  if (!columns) return fail(columns.error());
  auto record = kind->read(*columns);
  if (!record) return fail(record.error());
  return Change{.seq = row.Seq,
                .kind = row.Kind,
                .op = row.Op,
                .at = row.At,
                .projectID = row.ProjectID,
                .record = std::move(*record)};
}

Result<store::ChangeBounds> ChangeService::Bounds(const Context& ctx) const { return repo_.Bounds(ctx); }

Result<ChangesPage> ChangeService::Read(const Context& ctx, const store::ChangeQuery& query) const {
  auto page = repo_.Read(ctx, query);
  if (!page) return fail(page.error());
  ChangesPage out;
  out.bounds = page->bounds;
  // With no rows, through stays at query.after unless the page is caught up.
  out.through = query.after;
  out.changes.reserve(page->rows.size());
  for (const auto& row : page->rows) {
    // through advances past every row read, unreadable ones too, so the next read does not return
    // them again.
    out.through = row.Seq;
    auto change = changeOf(row);
    if (!change) {
      log::defaultLogger().error("change unreadable", {{"seq", row.Seq}, {"err", change.error()}});
      continue;
    }
    out.changes.push_back(std::move(*change));
  }
  // A short page read everything there was: up to the newest number the same read saw.
  out.caughtUp = int64_t(page->rows.size()) < query.limit;
  // Example: after start with limit 5, one matching row at start+4 and bounds.last at start+5 give
  // caughtUp and through start+5. A limit of 0 never counts as caught up.
  if (out.caughtUp) out.through = std::max(out.through, page->bounds.last);
  return out;
}

}  // namespace zarn::service
