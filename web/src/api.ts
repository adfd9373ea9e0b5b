// The API client: every route the console calls is named by its path in the generated
// description, so its parameters, body and answer are typed from api/openapi.yaml.
import type { components, paths } from "./generated/api";

export type Schemas = components["schemas"];
export type VM = Schemas["VM"];
export type Disk = Schemas["Disk"];
export type Attachment = Schemas["Attachment"];
export type StoragePool = Schemas["StoragePool"];
export type PhysicalVolume = Schemas["PhysicalVolume"];
export type BlockDevice = Schemas["BlockDevice"];
export type JournalEntry = Schemas["Event"];
export type ResourceInfo = Schemas["ResourceInfo"];
export type User = Schemas["User"];

type Method = "get" | "post" | "delete";
type PathsWith<M extends Method> = {
  [P in keyof paths]: [NonNullable<paths[P][M]>] extends [never] ? never : P;
}[keyof paths];
type Operation<P extends keyof paths, M extends Method> = NonNullable<paths[P][M]>;
type JsonOf<R> = R extends { content: { "application/json": infer T } } ? T : never;
type Answer<O> = O extends { responses: infer R } ? JsonOf<R[keyof R & (200 | 201 | 202)]> : never;
type Input<O> = (O extends { parameters: { path: infer Path } } ? { path: Path } : { path?: never }) &
  (O extends { requestBody: { content: { "application/json": infer Body } } } ? { body: Body } : { body?: never }) & {
    query?: Record<string, string>;
  };

// A refusal, with the server's own message.
export class ApiError extends Error {
  constructor(
    readonly status: number,
    message: string,
  ) {
    super(message);
  }
}

// What every request needs: the session's token, and what to do when the server no longer takes it.
export interface Credentials {
  token(): string | null;
  unauthorized(): void;
}

function fill(template: string, params: Record<string, string> = {}): string {
  return template.replace(/\{(\w+)\}/g, (_, name: string) => encodeURIComponent(params[name] ?? ""));
}

async function send(credentials: Credentials | null, method: string, url: string, body?: unknown): Promise<unknown> {
  const headers: Record<string, string> = {};
  const token = credentials?.token();
  if (token) headers.Authorization = `Bearer ${token}`;
  if (body !== undefined) headers["Content-Type"] = "application/json";
  const res = await fetch(url, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  const text = await res.text();
  const json = res.headers.get("Content-Type")?.startsWith("application/json") && text ? JSON.parse(text) : undefined;
  if (res.status === 401 && credentials) credentials.unauthorized();
  if (!res.ok) throw new ApiError(res.status, json?.message ?? (text.trim() || res.statusText));
  return json;
}

export class Api {
  constructor(private readonly credentials: Credentials | null) {}

  get<P extends PathsWith<"get">>(path: P, input?: Input<Operation<P, "get">>): Promise<Answer<Operation<P, "get">>> {
    return this.call("GET", path, input);
  }

  post<P extends PathsWith<"post">>(path: P, input: Input<Operation<P, "post">>): Promise<Answer<Operation<P, "post">>> {
    return this.call("POST", path, input);
  }

  del<P extends PathsWith<"delete">>(
    path: P,
    input: Input<Operation<P, "delete">>,
  ): Promise<Answer<Operation<P, "delete">>> {
    return this.call("DELETE", path, input);
  }

  private call<T>(
    method: string,
    path: string,
    input?: { path?: unknown; body?: unknown; query?: Record<string, string> },
  ): Promise<T> {
    const query = input?.query ? `?${new URLSearchParams(input.query)}` : "";
    const url = fill(path, input?.path as Record<string, string> | undefined) + query;
    return send(this.credentials, method, url, input?.body) as Promise<T>;
  }
}
