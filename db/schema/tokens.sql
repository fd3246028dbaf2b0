-- Token tables: read by the token store from the token database ("nivo.db") and, for single
-- tokens, over ODBC from the suite database. Idempotent.
CREATE TABLE IF NOT EXISTS token_value (
    token          TEXT    PRIMARY KEY,
    value_id       INTEGER NOT NULL,
    description_id INTEGER
);
CREATE TABLE IF NOT EXISTS float_values (
    id    INTEGER PRIMARY KEY,
    value REAL NOT NULL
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
