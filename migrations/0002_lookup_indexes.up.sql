-- A user's own VMs are read by kind and project on every listing and capacity check; without
-- this index each of them scans every project's rows.
CREATE INDEX vm_kind_project ON vm (kind, project_id);
-- Producers of "look at this row again" tasks ask whether one is still unfinished for the row.
CREATE INDEX task_resource_id_phase ON task (resource_id, phase);
