CREATE TABLE app_user (
  id            TEXT PRIMARY KEY,
  login         TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  role          TEXT NOT NULL,
  created_at    TIMESTAMP NOT NULL
);

CREATE TABLE session (
  token      TEXT PRIMARY KEY,
  user_id    TEXT NOT NULL REFERENCES app_user (id),
  created_at TIMESTAMP NOT NULL,
  expires_at TIMESTAMP NOT NULL
);

CREATE TABLE vm (
  -- Resource tables hold user records and their agent-facing twins side by side: twins name
  -- their user record in owner_id, user records carry their project. Times are TIMESTAMP so that
  -- the node returns them typed, stored as UTC text ("2024-03-05 06:07:08.5+00:00").
  id             TEXT PRIMARY KEY,
  kind           TEXT NOT NULL,
  spec_name      TEXT NOT NULL,
  spec_memory_mb INTEGER NOT NULL,
  spec_cpu_cores INTEGER NOT NULL,
  spec_percent   INTEGER,
  spec_login     TEXT NOT NULL,
  spec_password  TEXT NOT NULL,
  status_port    INTEGER,
  created_at     TIMESTAMP NOT NULL,
  updated_at     TIMESTAMP,
  phase          TEXT NOT NULL,
  deleted_at     TIMESTAMP,
  owner_id       TEXT,
  project_id     TEXT
);
CREATE INDEX vm_kind ON vm (kind);
CREATE INDEX vm_owner_id ON vm (owner_id);

CREATE TABLE disk (
  id             TEXT PRIMARY KEY,
  kind           TEXT NOT NULL,
  spec_name      TEXT NOT NULL,
  spec_size_gb   INTEGER NOT NULL,
  status_size_gb INTEGER,
  created_at     TIMESTAMP NOT NULL,
  updated_at     TIMESTAMP,
  phase          TEXT NOT NULL,
  deleted_at     TIMESTAMP,
  owner_id       TEXT,
  project_id     TEXT,
  pool_id        TEXT,
  device_path    TEXT,
  lv_name        TEXT NOT NULL
);
CREATE INDEX disk_kind_name ON disk (kind, spec_name);
CREATE INDEX disk_owner_id ON disk (owner_id);

CREATE TABLE attachment (
  -- spec_disk_id holds a disk id in user attachments and a disk name in twins: no foreign key.
  id               TEXT PRIMARY KEY,
  kind             TEXT NOT NULL,
  spec_vm_id       TEXT NOT NULL,
  spec_disk_id     TEXT NOT NULL,
  spec_device_name TEXT,
  spec_deleted_at  TIMESTAMP,
  created_at       TIMESTAMP NOT NULL,
  updated_at       TIMESTAMP,
  phase            TEXT NOT NULL,
  owner_id         TEXT,
  project_id       TEXT
);
CREATE INDEX attachment_kind ON attachment (kind);
CREATE INDEX attachment_owner_id ON attachment (owner_id);
CREATE INDEX attachment_spec_vm_id ON attachment (spec_vm_id);
CREATE INDEX attachment_spec_disk_id ON attachment (spec_disk_id);

CREATE TABLE storage_pool (
  id            TEXT PRIMARY KEY,
  owner_id      TEXT,
  name          TEXT NOT NULL,
  type          TEXT NOT NULL,
  vg_name       TEXT NOT NULL,
  size_bytes    INTEGER,
  free_bytes    INTEGER,
  phase         TEXT NOT NULL,
  error_message TEXT,
  created_at    TIMESTAMP NOT NULL,
  updated_at    TIMESTAMP NOT NULL
);
CREATE INDEX storage_pool_owner_id ON storage_pool (owner_id);
CREATE INDEX storage_pool_name ON storage_pool (name);

CREATE TABLE physical_volume (
  id            TEXT PRIMARY KEY,
  owner_id      TEXT,
  pool_id       TEXT NOT NULL,
  stable_id     TEXT NOT NULL,
  display_name  TEXT NOT NULL,
  size_bytes    INTEGER,
  phase         TEXT NOT NULL,
  error_message TEXT,
  created_at    TIMESTAMP NOT NULL,
  updated_at    TIMESTAMP NOT NULL
);
CREATE INDEX physical_volume_owner_id ON physical_volume (owner_id);
CREATE INDEX physical_volume_pool_id ON physical_volume (pool_id);

CREATE TABLE block_device (
  -- Replaced whole at every inventory report. stable_id is looked up but not declared unique, so
  -- a report naming a device twice is stored as reported.
  stable_id       TEXT NOT NULL,
  display_name    TEXT NOT NULL,
  size_bytes      INTEGER NOT NULL,
  model           TEXT NOT NULL,
  serial          TEXT NOT NULL,
  state           TEXT NOT NULL,
  current_pool_id TEXT,
  last_seen_at    TIMESTAMP NOT NULL
);
CREATE INDEX block_device_stable_id ON block_device (stable_id);

CREATE TABLE event (
  -- project_id may be the empty text (an agent acting through the service token): no foreign key.
  id         TEXT PRIMARY KEY,
  kind       TEXT NOT NULL,
  summary    TEXT NOT NULL,
  details    TEXT NOT NULL,
  accent     TEXT NOT NULL,
  project_id TEXT,
  created_at TIMESTAMP NOT NULL
);
CREATE INDEX event_project_created ON event (project_id, created_at);
CREATE INDEX event_created ON event (created_at);

CREATE TABLE task (
  -- resource_id points into the table that resource names: no foreign key. Tasks are never
  -- deleted. The claim looks for the oldest ready or stale one by phase and update time.
  id          TEXT PRIMARY KEY,
  resource    TEXT NOT NULL,
  phase       TEXT NOT NULL,
  resource_id TEXT NOT NULL,
  created_at  TIMESTAMP NOT NULL,
  updated_at  TIMESTAMP NOT NULL
);
CREATE INDEX task_phase_updated ON task (phase, updated_at);
