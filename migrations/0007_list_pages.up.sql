-- Lists are read a page at a time: each page goes on after the last row of the one before by an
-- index range over its filter's columns and then (created_at, id), never by skipping rows, so a
-- deep page costs what a first one does. Each new index starts with the columns of the one it
-- replaces, which serves every statement the old one served.
CREATE INDEX vm_kind_created ON vm (kind, created_at, id);
CREATE INDEX vm_kind_project_created ON vm (kind, project_id, created_at, id);
DROP INDEX vm_kind_project;
CREATE INDEX disk_kind_created ON disk (kind, created_at, id);
CREATE INDEX disk_kind_project_created ON disk (kind, project_id, created_at, id);
DROP INDEX disk_kind_project;
CREATE INDEX disk_pool_kind_created ON disk (pool_id, kind, created_at, id);
CREATE INDEX attachment_kind_created ON attachment (kind, created_at, id);
CREATE INDEX attachment_kind_project_created ON attachment (kind, project_id, created_at, id);
DROP INDEX attachment_kind_project;
CREATE INDEX storage_pool_owner_created ON storage_pool (owner_id, created_at, id);
DROP INDEX storage_pool_owner_id;
CREATE INDEX physical_volume_pool_owner_created ON physical_volume (pool_id, owner_id, created_at, id);
DROP INDEX physical_volume_pool_id;
CREATE INDEX event_project_created_id ON event (project_id, created_at, id);
DROP INDEX event_project_created;
CREATE INDEX event_created_id ON event (created_at, id);
DROP INDEX event_created;
-- Block devices are listed by display name; a row's place breaks ties between equal names.
CREATE INDEX block_device_display_name ON block_device (display_name);
