-- Suite database (data source "VUZIVU"): every table and column the process's statements use.
-- Idempotent: safe to apply to an existing database.
CREATE TABLE IF NOT EXISTS hys_version (
    current_version     INTEGER NOT NULL,
    current_versionname TEXT    NOT NULL
);
CREATE TABLE IF NOT EXISTS process (
    pid         INTEGER PRIMARY KEY,
    processname TEXT NOT NULL UNIQUE
);
CREATE TABLE IF NOT EXISTS users (
    id   INTEGER PRIMARY KEY,
    name TEXT NOT NULL UNIQUE
);
CREATE TABLE IF NOT EXISTS rozadivi_param (
    id                          INTEGER PRIMARY KEY REFERENCES users(id),
    logging_enabled             INTEGER NOT NULL DEFAULT 1,
    logging_selected            INTEGER NOT NULL DEFAULT 0,
    dir_value_enabled           INTEGER NOT NULL DEFAULT 1,
    dir_value                   TEXT    NOT NULL DEFAULT '',
    file_value                  TEXT    NOT NULL DEFAULT '',
    browse_enabled              INTEGER NOT NULL DEFAULT 1,
    browse_selected             INTEGER NOT NULL DEFAULT 0,
    line_interval_value_enabled INTEGER NOT NULL DEFAULT 1,
    line_interval_value         TEXT    NOT NULL DEFAULT '30',
    apply_enabled               INTEGER NOT NULL DEFAULT 1,
    apply_selected              INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS messages (
    number      INTEGER NOT NULL,
    lang        INTEGER NOT NULL,
    mess        TEXT    NOT NULL,
    type        INTEGER NOT NULL DEFAULT 1,
    typeLogging INTEGER NOT NULL DEFAULT 1,
    PRIMARY KEY (number, lang)
);
CREATE TABLE IF NOT EXISTS arrivedMessages (
    dateYYYYMMDD          INTEGER NOT NULL,
    millisecSinceMidnight INTEGER NOT NULL,
    number                INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS arrivedMessagesString (
    dateYYYYMMDD          INTEGER NOT NULL,
    millisecSinceMidnight INTEGER NOT NULL,
    lang                  INTEGER NOT NULL,
    mess                  TEXT    NOT NULL
);
