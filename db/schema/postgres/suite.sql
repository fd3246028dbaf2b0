-- Suite database (data source "VUZIVU") on a PostgreSQL server: the same tables and columns as
-- the embedded suite (db/schema/suite.sql and db/schema/tokens.sql). Identifiers are unquoted so
-- camelCase names fold to lower case alike here and in the process's statements. Idempotent.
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
-- Deferred: the rows are loaded table by table in one transaction, in any order.
CREATE TABLE IF NOT EXISTS rozadivi_param (
    id                          INTEGER PRIMARY KEY REFERENCES users(id)
                                DEFERRABLE INITIALLY DEFERRED,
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
-- Token tables. The process compares ids with quoted literals (id ='5'); PostgreSQL reads such
-- an untyped literal as the column's integer type.
CREATE TABLE IF NOT EXISTS token_value (
    token          TEXT    PRIMARY KEY,
    value_id       INTEGER NOT NULL,
    description_id INTEGER
);
CREATE TABLE IF NOT EXISTS float_values (
    id    INTEGER PRIMARY KEY,
    value DOUBLE PRECISION NOT NULL
);
CREATE TABLE IF NOT EXISTS integer_values (
    id    INTEGER PRIMARY KEY,
    value INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS varchar_values (
    id    INTEGER PRIMARY KEY,
    value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS descriptions_language (
    id             INTEGER NOT NULL,
    description_id INTEGER NOT NULL,
    language       INTEGER NOT NULL,
    PRIMARY KEY (id, language)
);
CREATE TABLE IF NOT EXISTS descriptions (
    id          INTEGER PRIMARY KEY,
    description TEXT NOT NULL
);
