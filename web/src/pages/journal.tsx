import type { JournalEntry } from "../api";
import { DataTable, PageHeading } from "../components";
import { when, type PageProps } from "../context";

export function JournalTable(props: { caption: string; entries: JournalEntry[] }) {
  return (
    <DataTable
      caption={props.caption}
      rows={props.entries}
      rowKey={(e) => e.id}
      columns={[
        { header: "Time", cell: (e) => when(e.timestamp) },
        { header: "Kind", cell: (e) => e.kind },
        { header: "Summary", cell: (e) => e.summary },
        { header: "Details", cell: (e) => e.details },
      ]}
    />
  );
}

export function JournalPage({ data }: PageProps) {
  return (
    <>
      <PageHeading>Journal</PageHeading>
      <JournalTable caption="Journal entries, newest first; new ones appear as they are written" entries={data.journal} />
    </>
  );
}
