-- Why the agent could not carry out a user's VM or disk, as it reported it (NULL while it did not
-- fail). Added at the end of each table: the repositories name their columns explicitly.
ALTER TABLE vm ADD COLUMN error_message TEXT;
ALTER TABLE disk ADD COLUMN error_message TEXT;
