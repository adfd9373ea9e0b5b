// The pieces every page is built from. Every text from the server is a child node, never HTML.
import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { formField, type FieldErrors } from "./refusals";

export function Phase({ phase }: { phase: string | undefined }) {
  const text = phase || "—";
  return <span class={`phase phase-${text.toLowerCase()}`}>{text}</span>;
}

export interface Column<T> {
  header: string;
  cell: (row: T) => ComponentChildren;
}

export function DataTable<T>(props: { caption: string; columns: Column<T>[]; rows: T[]; rowKey: (row: T) => string }) {
  return (
    <div class="table-wrap">
      <table>
        <caption>{props.caption}</caption>
        <thead>
          <tr>
            {props.columns.map((c) => (
              <th scope="col" key={c.header}>
                {c.header}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {props.rows.length === 0 ? (
            <tr>
              <td colSpan={props.columns.length} class="empty">
                None yet.
              </td>
            </tr>
          ) : (
            props.rows.map((row) => (
              <tr key={props.rowKey(row)}>
                {props.columns.map((c) => (
                  <td key={c.header}>{c.cell(row)}</td>
                ))}
              </tr>
            ))
          )}
        </tbody>
      </table>
    </div>
  );
}

// What ties a control to its label and its messages.
export interface Aria {
  id: string;
  "aria-invalid"?: "true";
  "aria-describedby"?: string;
}

// A labelled control with the API's refusal, if any, beside it. `control` gets the id and the
// ARIA attributes that tie the message to it.
export function Field(props: {
  id: string;
  label: string;
  error?: string;
  hint?: string;
  control: (aria: Aria) => ComponentChildren;
}) {
  const described = [props.hint && `${props.id}-hint`, props.error && `${props.id}-error`].filter(Boolean).join(" ");
  return (
    <div class={props.error ? "field invalid" : "field"}>
      <label for={props.id}>{props.label}</label>
      {props.control({
        id: props.id,
        "aria-invalid": props.error ? "true" : undefined,
        "aria-describedby": described || undefined,
      })}
      {props.hint && (
        <p id={`${props.id}-hint`} class="hint">
          {props.hint}
        </p>
      )}
      {props.error && (
        <p id={`${props.id}-error`} class="field-error">
          {props.error}
        </p>
      )}
    </div>
  );
}

// A form's submit button and the refusal that belongs to no single field.
export function FormFooter(props: { label: string; busy: boolean; errors: FieldErrors; id: string }) {
  return (
    <div class="form-footer">
      <button type="submit" disabled={props.busy}>
        {props.busy ? "Working…" : props.label}
      </button>
      <p id={`${props.id}-error`} class="field-error" role="status">
        {props.errors[formField] ?? ""}
      </p>
    </div>
  );
}

// A button that asks before it acts, in a modal dialog (Escape or Cancel keeps everything).
export function ConfirmButton(props: { label: string; question: string; confirm: string; action: () => Promise<unknown> }) {
  const dialog = useRef<HTMLDialogElement>(null);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const run = async () => {
    setBusy(true);
    try {
      await props.action();
      dialog.current?.close();
    } catch (err) {
      setError(err instanceof Error ? err.message : String(err));
    } finally {
      setBusy(false);
    }
  };
  return (
    <>
      <button type="button" class="danger" onClick={() => (setError(""), dialog.current?.showModal())}>
        {props.label}
      </button>
      <dialog ref={dialog} aria-label={props.question}>
        <p>{props.question}</p>
        {error && <p class="field-error">{error}</p>}
        <div class="dialog-buttons">
          <button type="button" onClick={() => dialog.current?.close()}>
            Cancel
          </button>
          <button type="button" class="danger" disabled={busy} onClick={run}>
            {props.confirm}
          </button>
        </div>
      </dialog>
    </>
  );
}

// A page's heading, focused when the page opens so that keyboard and screen-reader users start there.
export function PageHeading({ children }: { children: string }) {
  const heading = useRef<HTMLHeadingElement>(null);
  useEffect(() => {
    document.title = `${children} · zarn`;
    heading.current?.focus();
  }, [children]);
  return (
    <h1 tabIndex={-1} ref={heading}>
      {children}
    </h1>
  );
}

// Allocated against the 80% line and the whole host, as a bar. The line is where the server
// starts refusing: 80% of the host, rounded down.
export function Gauge(props: { label: string; allocated: number; total: number; unit: string }) {
  const limit = Math.floor(props.total * 0.8);
  const share = props.total > 0 ? Math.min(props.allocated / props.total, 1) : 0;
  const line = props.total > 0 ? (limit / props.total) * 100 : 80;
  const text = `${props.label}: ${props.allocated} of ${props.total} ${props.unit} allocated, new VMs refused from ${limit}`;
  return (
    <figure class="gauge">
      <figcaption>
        <span class="gauge-label">{props.label}</span>
        <span>
          {props.allocated} / {props.total} {props.unit}
        </span>
      </figcaption>
      <svg viewBox="0 0 100 8" preserveAspectRatio="none" role="img" aria-label={text}>
        <rect class="gauge-track" x="0" y="0" width="100" height="8" />
        <rect class={props.allocated >= limit ? "gauge-fill over" : "gauge-fill"} x="0" y="0" width={share * 100} height="8" />
        <rect class="gauge-limit" x={Math.max(line - 0.4, 0)} y="0" width="0.8" height="8" />
      </svg>
      <p class="hint">
        80% line: {limit} {props.unit}
      </p>
    </figure>
  );
}
