CREATE TABLE app_user (
  -- The baseline's tables: the same columns as zarn's, with only the keys and one task index,
  -- so that the database benchmark can compare the two clients on equal terms.
id TEXT PRIMARY KEY, login TEXT NOT NULL UNIQUE, password_hash TEXT NOT NULL,
  role TEXT NOT NULL, created_at TIMESTAMP NOT NULL);
CREATE TABLE session (token TEXT PRIMARY KEY, user_id TEXT NOT NULL, created_at TIMESTAMP NOT NULL,
  expires_at TIMESTAMP NOT NULL);
CREATE TABLE vm (id TEXT PRIMARY KEY, kind TEXT NOT NULL, spec_name TEXT NOT NULL, spec_memory_mb INTEGER NOT NULL,
  spec_cpu_cores INTEGER NOT NULL, spec_percent INTEGER, spec_login TEXT NOT NULL, spec_password TEXT NOT NULL,
  status_port INTEGER, created_at TIMESTAMP NOT NULL, updated_at TIMESTAMP, phase TEXT NOT NULL,
  deleted_at TIMESTAMP, owner_id TEXT, project_id TEXT, error_message TEXT);
CREATE TABLE task (id TEXT PRIMARY KEY, resource TEXT NOT NULL, phase TEXT NOT NULL, resource_id TEXT NOT NULL,
  created_at TIMESTAMP NOT NULL, updated_at TIMESTAMP NOT NULL);
CREATE TABLE event (id TEXT PRIMARY KEY, kind TEXT NOT NULL, summary TEXT NOT NULL, details TEXT NOT NULL,
  accent TEXT NOT NULL, project_id TEXT, created_at TIMESTAMP NOT NULL);
CREATE INDEX task_idx ON task (updated_at);
