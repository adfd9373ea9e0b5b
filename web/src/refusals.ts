// Which field of a form a refusal of the API is about, so that its text is shown beside it.
import { ApiError } from "./api";

export type FieldErrors = Record<string, string>;

// A rule: the field a refusal names, when its status and text say so.
export interface RefusalRule {
  field: string;
  when: (status: number, message: string) => boolean;
}

export const formField = "form";

// A bound names the member ("Поле 'spec.cpuCores' вне допустимого диапазона …").
function memberNamed(message: string, fields: string[]): string | undefined {
  const member = /'(?:spec\.)?([A-Za-z]+)'/.exec(message)?.[1];
  return member && fields.includes(member) ? member : undefined;
}

export function fieldErrorsOf(err: unknown, fields: string[], rules: RefusalRule[]): FieldErrors {
  if (!(err instanceof ApiError)) return { [formField]: err instanceof Error ? err.message : String(err) };
  const named = memberNamed(err.message, fields) ?? rules.find((r) => r.when(err.status, err.message))?.field;
  return { [named ?? formField]: err.message };
}

export const startsWith =
  (...prefixes: string[]) =>
  (_: number, message: string) =>
    prefixes.some((p) => message.startsWith(p));
export const statusIs =
  (...statuses: number[]) =>
  (status: number) =>
    statuses.includes(status);
