-- The line's database: one table for the rows of every station of a line.
-- Run once, as the database's owner, in the line's database:
--   psql -v ON_ERROR_STOP=1 -d line -f /usr/share/zidovizez/line_schema.sql
-- then give each station a login role of its own in the role it creates:
--   CREATE ROLE station_1 LOGIN IN ROLE zidovizez_station;
--   \password station_1
-- Running it again changes nothing.

CREATE TABLE IF NOT EXISTS zidovizez_units (
    -- The key: a station's name and its own sequence number. A station sends
    -- a row until it is acknowledged and the line skips a key it already has,
    -- so a row is held once however a connection broke. Each station of a
    -- line needs a name of its own.
    station          text        NOT NULL,
    seq              bigint      NOT NULL,
    time             timestamptz NOT NULL,   -- when the station recorded the outcome
    operator         text,
    path             text        NOT NULL,
    vendor_id        integer,
    product_id       integer,
    version          integer,
    manufacturer     text,
    product          text,
    serial           text,
    pulse_width_ms   integer,                -- the settings asked for
    encoder_ratio    integer,
    bytes_before     bytea,                  -- the device's 9 bytes: as read, as written, as read back
    bytes_written    bytea,
    bytes_read_back  bytea,
    verified         boolean     NOT NULL,
    outcome          text        NOT NULL,   -- ok, already_set, no_device, not_verified, ...
    exit_code        integer     NOT NULL,
    message          text,
    attempt          integer     NOT NULL,   -- 1 for a unit's first try, 2 for its first retry ...
    program_version  text        NOT NULL,
    -- Set by the line: when and in which order rows arrived.
    received         timestamptz NOT NULL DEFAULT now(),
    arrival          bigint      GENERATED ALWAYS AS IDENTITY,
    PRIMARY KEY (station, seq)
);
CREATE INDEX IF NOT EXISTS zidovizez_units_serial ON zidovizez_units (serial);
CREATE INDEX IF NOT EXISTS zidovizez_units_time ON zidovizez_units (time);

-- What a station may do: add rows and read them (it asks how far the line has
-- it), never change or remove one. The role cannot log in; stations' own
-- login roles are members of it.
DO $$
BEGIN
    IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'zidovizez_station') THEN
        CREATE ROLE zidovizez_station NOLOGIN;
    END IF;
END
$$;
REVOKE ALL ON zidovizez_units FROM PUBLIC;
REVOKE ALL ON zidovizez_units FROM zidovizez_station;
GRANT SELECT, INSERT ON zidovizez_units TO zidovizez_station;
