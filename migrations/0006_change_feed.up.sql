CREATE TABLE change (
  -- The change feed: one row per change of a user's VM, disk or attachment, of a logical storage
  -- pool or physical volume, and per journal entry, written by the triggers below in the
  -- transaction of the change itself, whatever wrote it. seq only grows (AUTOINCREMENT never hands
  -- out a number again, pruned or not); streams replay from it. data holds the row's stored
  -- columns (never a VM's guest password) as json_object made them; project_id names who may see
  -- the change, NULL for everyone (pools and volumes belong to no project). A journal entry
  -- without a project is the empty text: administrators alone see it, as they do in the journal.
  seq        INTEGER PRIMARY KEY AUTOINCREMENT,
  at         TIMESTAMP NOT NULL DEFAULT (strftime('%Y-%m-%d %H:%M:%f', 'now') || '+00:00'),
  kind       TEXT NOT NULL,  -- vm, disk, attachment, storage-pool, physical-volume, journal
  op         TEXT NOT NULL,  -- created, changed, deleted
  row_id     TEXT NOT NULL,
  project_id TEXT,
  data       TEXT NOT NULL
);

CREATE TABLE change_horizon (
  -- The highest seq deleted so far (pruning takes the oldest rows first): a stream that asks for
  -- the changes after an older one cannot have them all. One row; no row counts as 0.
  id  INTEGER PRIMARY KEY CHECK (id = 1),
  seq INTEGER NOT NULL
);
INSERT INTO change_horizon (id, seq) VALUES (1, 0);
-- Kept by the deletion itself, so that rows and horizon never disagree.
CREATE TRIGGER change_pruned AFTER DELETE ON change
BEGIN
  INSERT INTO change_horizon (id, seq) VALUES (1, OLD.seq)
  ON CONFLICT (id) DO UPDATE SET seq = max(seq, excluded.seq);
END;

-- An update writes a change only when a column that the record shows differs: saves rewrite
-- whole rows, mostly with what they already hold. Twins and the agent's owned copies write none.
CREATE TRIGGER vm_created AFTER INSERT ON vm
WHEN NEW.kind = 'VM'
BEGIN
  INSERT INTO change (kind, op, row_id, project_id, data)
  VALUES ('vm', 'created', NEW.id, coalesce(NEW.project_id, ''), json_object(
    'id', NEW.id, 'kind', NEW.kind, 'spec_name', NEW.spec_name,
    'spec_memory_mb', NEW.spec_memory_mb, 'spec_cpu_cores', NEW.spec_cpu_cores,
    'spec_percent', NEW.spec_percent, 'spec_login', NEW.spec_login, 'status_port', NEW.status_port,
    'created_at', NEW.created_at, 'updated_at', NEW.updated_at, 'phase', NEW.phase,
    'deleted_at', NEW.deleted_at, 'owner_id', NEW.owner_id, 'project_id', NEW.project_id,
    'error_message', NEW.error_message));
END;
CREATE TRIGGER vm_changed AFTER UPDATE ON vm
WHEN NEW.kind = 'VM' AND (
  OLD.spec_name IS NOT NEW.spec_name OR OLD.spec_memory_mb IS NOT NEW.spec_memory_mb OR
  OLD.spec_cpu_cores IS NOT NEW.spec_cpu_cores OR OLD.spec_percent IS NOT NEW.spec_percent OR
  OLD.spec_login IS NOT NEW.spec_login OR OLD.status_port IS NOT NEW.status_port OR
  OLD.created_at IS NOT NEW.created_at OR OLD.updated_at IS NOT NEW.updated_at OR
  OLD.phase IS NOT NEW.phase OR OLD.error_message IS NOT NEW.error_message)
BEGIN
  INSERT INTO change (kind, op, row_id, project_id, data)
  VALUES ('vm', 'changed', NEW.id, coalesce(NEW.project_id, ''), json_object(
    'id', NEW.id, 'kind', NEW.kind, 'spec_name', NEW.spec_name,
    'spec_memory_mb', NEW.spec_memory_mb, 'spec_cpu_cores', NEW.spec_cpu_cores,
    'spec_percent', NEW.spec_percent, 'spec_login', NEW.spec_login, 'status_port', NEW.status_port,
    'created_at', NEW.created_at, 'updated_at', NEW.updated_at, 'phase', NEW.phase,
    'deleted_at', NEW.deleted_at, 'owner_id', NEW.owner_id, 'project_id', NEW.project_id,
    'error_message', NEW.error_message));
END;
CREATE TRIGGER vm_deleted AFTER DELETE ON vm
WHEN OLD.kind = 'VM'
BEGIN
  INSERT INTO change (kind, op, row_id, project_id, data)
  VALUES ('vm', 'deleted', OLD.id, coalesce(OLD.project_id, ''), json_object(
    'id', OLD.id, 'kind', OLD.kind, 'spec_name', OLD.spec_name,
    'spec_memory_mb', OLD.spec_memory_mb, 'spec_cpu_cores', OLD.spec_cpu_cores,
    'spec_percent', OLD.spec_percent, 'spec_login', OLD.spec_login, 'status_port', OLD.status_port,
    'created_at', OLD.created_at, 'updated_at', OLD.updated_at, 'phase', OLD.phase,
    'deleted_at', OLD.deleted_at, 'owner_id', OLD.owner_id, 'project_id', OLD.project_id,
    'error_message', OLD.error_message));
END;
CREATE TRIGGER disk_created AFTER INSERT ON disk
WHEN NEW.kind = 'Disk'
BEGIN
  INSERT INTO change (kind, op, row_id, project_id, data)
  VALUES ('disk', 'created', NEW.id, coalesce(NEW.project_id, ''), json_object(
    'id', NEW.id, 'kind', NEW.kind, 'spec_name', NEW.spec_name, 'spec_size_gb', NEW.spec_size_gb,
    'status_size_gb', NEW.status_size_gb, 'created_at', NEW.created_at,
    'updated_at', NEW.updated_at, 'phase', NEW.phase, 'deleted_at', NEW.deleted_at,
    'owner_id', NEW.owner_id, 'project_id', NEW.project_id, 'pool_id', NEW.pool_id,
    'device_path', NEW.device_path, 'lv_name', NEW.lv_name, 'error_message', NEW.error_message));
END;
CREATE TRIGGER disk_changed AFTER UPDATE ON disk
WHEN NEW.kind = 'Disk' AND (
  OLD.spec_name IS NOT NEW.spec_name OR OLD.spec_size_gb IS NOT NEW.spec_size_gb OR
  OLD.pool_id IS NOT NEW.pool_id OR OLD.status_size_gb IS NOT NEW.status_size_gb OR
  OLD.created_at IS NOT NEW.created_at OR OLD.updated_at IS NOT NEW.updated_at OR
  OLD.phase IS NOT NEW.phase OR OLD.device_path IS NOT NEW.device_path OR
  OLD.lv_name IS NOT NEW.lv_name OR OLD.error_message IS NOT NEW.error_message)
BEGIN
  INSERT INTO change (kind, op, row_id, project_id, data)
  VALUES ('disk', 'changed', NEW.id, coalesce(NEW.project_id, ''), json_object(
    'id', NEW.id, 'kind', NEW.kind, 'spec_name', NEW.spec_name, 'spec_size_gb', NEW.spec_size_gb,
    'status_size_gb', NEW.status_size_gb, 'created_at', NEW.created_at,
    'updated_at', NEW.updated_at, 'phase', NEW.phase, 'deleted_at', NEW.deleted_at,
    'owner_id', NEW.owner_id, 'project_id', NEW.project_id, 'pool_id', NEW.pool_id,
    'device_path', NEW.device_path, 'lv_name', NEW.lv_name, 'error_message', NEW.error_message));
END;
CREATE TRIGGER disk_deleted AFTER DELETE ON disk
WHEN OLD.kind = 'Disk'
BEGIN
  INSERT INTO change (kind, op, row_id, project_id, data)
  VALUES ('disk', 'deleted', OLD.id, coalesce(OLD.project_id, ''), json_object(
    'id', OLD.id, 'kind', OLD.kind, 'spec_name', OLD.spec_name, 'spec_size_gb', OLD.spec_size_gb,
    'status_size_gb', OLD.status_size_gb, 'created_at', OLD.created_at,
    'updated_at', OLD.updated_at, 'phase', OLD.phase, 'deleted_at', OLD.deleted_at,
    'owner_id', OLD.owner_id, 'project_id', OLD.project_id, 'pool_id', OLD.pool_id,
    'device_path', OLD.device_path, 'lv_name', OLD.lv_name, 'error_message', OLD.error_message));
END;
CREATE TRIGGER attachment_created AFTER INSERT ON attachment
WHEN NEW.kind = 'Attachment'
BEGIN
  INSERT INTO change (kind, op, row_id, project_id, data)
  VALUES ('attachment', 'created', NEW.id, coalesce(NEW.project_id, ''), json_object(
    'id', NEW.id, 'kind', NEW.kind, 'spec_vm_id', NEW.spec_vm_id, 'spec_disk_id', NEW.spec_disk_id,
    'spec_device_name', NEW.spec_device_name, 'spec_deleted_at', NEW.spec_deleted_at,
    'created_at', NEW.created_at, 'updated_at', NEW.updated_at, 'phase', NEW.phase,
    'owner_id', NEW.owner_id, 'project_id', NEW.project_id));
END;
CREATE TRIGGER attachment_changed AFTER UPDATE ON attachment
WHEN NEW.kind = 'Attachment' AND (
  OLD.spec_vm_id IS NOT NEW.spec_vm_id OR OLD.spec_disk_id IS NOT NEW.spec_disk_id OR
  OLD.spec_device_name IS NOT NEW.spec_device_name OR OLD.spec_deleted_at IS NOT NEW.spec_deleted_at
  OR OLD.created_at IS NOT NEW.created_at OR OLD.updated_at IS NOT NEW.updated_at OR
  OLD.phase IS NOT NEW.phase)
BEGIN
  INSERT INTO change (kind, op, row_id, project_id, data)
  VALUES ('attachment', 'changed', NEW.id, coalesce(NEW.project_id, ''), json_object(
    'id', NEW.id, 'kind', NEW.kind, 'spec_vm_id', NEW.spec_vm_id, 'spec_disk_id', NEW.spec_disk_id,
    'spec_device_name', NEW.spec_device_name, 'spec_deleted_at', NEW.spec_deleted_at,
    'created_at', NEW.created_at, 'updated_at', NEW.updated_at, 'phase', NEW.phase,
    'owner_id', NEW.owner_id, 'project_id', NEW.project_id));
END;
CREATE TRIGGER attachment_deleted AFTER DELETE ON attachment
WHEN OLD.kind = 'Attachment'
BEGIN
  INSERT INTO change (kind, op, row_id, project_id, data)
  VALUES ('attachment', 'deleted', OLD.id, coalesce(OLD.project_id, ''), json_object(
    'id', OLD.id, 'kind', OLD.kind, 'spec_vm_id', OLD.spec_vm_id, 'spec_disk_id', OLD.spec_disk_id,
    'spec_device_name', OLD.spec_device_name, 'spec_deleted_at', OLD.spec_deleted_at,
    'created_at', OLD.created_at, 'updated_at', OLD.updated_at, 'phase', OLD.phase,
    'owner_id', OLD.owner_id, 'project_id', OLD.project_id));
END;
CREATE TRIGGER storage_pool_created AFTER INSERT ON storage_pool
WHEN NEW.owner_id IS NULL
BEGIN
  INSERT INTO change (kind, op, row_id, project_id, data)
  VALUES ('storage-pool', 'created', NEW.id, NULL, json_object(
    'id', NEW.id, 'owner_id', NEW.owner_id, 'name', NEW.name, 'type', NEW.type,
    'vg_name', NEW.vg_name, 'size_bytes', NEW.size_bytes, 'free_bytes', NEW.free_bytes,
    'phase', NEW.phase, 'error_message', NEW.error_message, 'created_at', NEW.created_at,
    'updated_at', NEW.updated_at));
END;
CREATE TRIGGER storage_pool_changed AFTER UPDATE ON storage_pool
WHEN NEW.owner_id IS NULL AND (
  OLD.name IS NOT NEW.name OR OLD.type IS NOT NEW.type OR OLD.vg_name IS NOT NEW.vg_name OR
  OLD.size_bytes IS NOT NEW.size_bytes OR OLD.free_bytes IS NOT NEW.free_bytes OR
  OLD.phase IS NOT NEW.phase OR OLD.error_message IS NOT NEW.error_message OR
  OLD.created_at IS NOT NEW.created_at OR OLD.updated_at IS NOT NEW.updated_at)
BEGIN
  INSERT INTO change (kind, op, row_id, project_id, data)
  VALUES ('storage-pool', 'changed', NEW.id, NULL, json_object(
    'id', NEW.id, 'owner_id', NEW.owner_id, 'name', NEW.name, 'type', NEW.type,
    'vg_name', NEW.vg_name, 'size_bytes', NEW.size_bytes, 'free_bytes', NEW.free_bytes,
    'phase', NEW.phase, 'error_message', NEW.error_message, 'created_at', NEW.created_at,
    'updated_at', NEW.updated_at));
END;
CREATE TRIGGER storage_pool_deleted AFTER DELETE ON storage_pool
WHEN OLD.owner_id IS NULL
BEGIN
  INSERT INTO change (kind, op, row_id, project_id, data)
  VALUES ('storage-pool', 'deleted', OLD.id, NULL, json_object(
    'id', OLD.id, 'owner_id', OLD.owner_id, 'name', OLD.name, 'type', OLD.type,
    'vg_name', OLD.vg_name, 'size_bytes', OLD.size_bytes, 'free_bytes', OLD.free_bytes,
    'phase', OLD.phase, 'error_message', OLD.error_message, 'created_at', OLD.created_at,
    'updated_at', OLD.updated_at));
END;
CREATE TRIGGER physical_volume_created AFTER INSERT ON physical_volume
WHEN NEW.owner_id IS NULL
BEGIN
  INSERT INTO change (kind, op, row_id, project_id, data)
  VALUES ('physical-volume', 'created', NEW.id, NULL, json_object(
    'id', NEW.id, 'owner_id', NEW.owner_id, 'pool_id', NEW.pool_id, 'stable_id', NEW.stable_id,
    'display_name', NEW.display_name, 'size_bytes', NEW.size_bytes, 'phase', NEW.phase,
    'error_message', NEW.error_message, 'created_at', NEW.created_at,
    'updated_at', NEW.updated_at));
END;
CREATE TRIGGER physical_volume_changed AFTER UPDATE ON physical_volume
WHEN NEW.owner_id IS NULL AND (
  OLD.pool_id IS NOT NEW.pool_id OR OLD.stable_id IS NOT NEW.stable_id OR
  OLD.display_name IS NOT NEW.display_name OR OLD.size_bytes IS NOT NEW.size_bytes OR
  OLD.phase IS NOT NEW.phase OR OLD.error_message IS NOT NEW.error_message OR
  OLD.created_at IS NOT NEW.created_at OR OLD.updated_at IS NOT NEW.updated_at)
BEGIN
  INSERT INTO change (kind, op, row_id, project_id, data)
  VALUES ('physical-volume', 'changed', NEW.id, NULL, json_object(
    'id', NEW.id, 'owner_id', NEW.owner_id, 'pool_id', NEW.pool_id, 'stable_id', NEW.stable_id,
    'display_name', NEW.display_name, 'size_bytes', NEW.size_bytes, 'phase', NEW.phase,
    'error_message', NEW.error_message, 'created_at', NEW.created_at,
    'updated_at', NEW.updated_at));
END;
CREATE TRIGGER physical_volume_deleted AFTER DELETE ON physical_volume
WHEN OLD.owner_id IS NULL
BEGIN
  INSERT INTO change (kind, op, row_id, project_id, data)
  VALUES ('physical-volume', 'deleted', OLD.id, NULL, json_object(
    'id', OLD.id, 'owner_id', OLD.owner_id, 'pool_id', OLD.pool_id, 'stable_id', OLD.stable_id,
    'display_name', OLD.display_name, 'size_bytes', OLD.size_bytes, 'phase', OLD.phase,
    'error_message', OLD.error_message, 'created_at', OLD.created_at,
    'updated_at', OLD.updated_at));
END;
CREATE TRIGGER event_created AFTER INSERT ON event
BEGIN
  INSERT INTO change (kind, op, row_id, project_id, data)
  VALUES ('journal', 'created', NEW.id, coalesce(NEW.project_id, ''), json_object(
    'id', NEW.id, 'kind', NEW.kind, 'summary', NEW.summary, 'details', NEW.details,
    'accent', NEW.accent, 'project_id', NEW.project_id, 'created_at', NEW.created_at));
END;
