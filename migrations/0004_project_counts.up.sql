-- Creations count a project's disks and attachments inside their transaction, which holds the
-- write lane: read off an index, the count costs what the project holds, not what all hold.
CREATE INDEX disk_kind_project ON disk (kind, project_id);
CREATE INDEX attachment_kind_project ON attachment (kind, project_id);
-- A pool's deletion asks, in its transaction, whether a live disk still holds the pool.
CREATE INDEX disk_pool_id ON disk (pool_id);
