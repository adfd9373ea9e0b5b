CREATE TABLE agent_view (
  -- What the block-storage agent has been shown and has told, per resource (StoragePool,
  -- PhysicalVolume): one row per logical pool or volume that a sync listing offered it (row_id
  -- is its id, at the first offer), and one row with row_id '' for the latest report of that
  -- resource (at is when it was received). A logical row takes its offer along when it is
  -- deleted. With no owned copy left, a row never offered never reached the agent; an offered
  -- one is gone only once a later report leaves it out.
  resource TEXT NOT NULL,
  row_id   TEXT NOT NULL,
  at       TIMESTAMP NOT NULL,
  PRIMARY KEY (resource, row_id)
);
-- Pool creation and extension refuse a device that any volume row already holds.
CREATE INDEX physical_volume_stable_id ON physical_volume (stable_id);
