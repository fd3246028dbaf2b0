-- Seed rows of the suite database: enough for the logger to start, read its settings and
-- record its events. INSERT OR IGNORE keeps rows a user already changed.
INSERT OR IGNORE INTO hys_version(rowid, current_version, current_versionname)
    VALUES (1, 17, 'nivo suite 17');
INSERT OR IGNORE INTO process(pid, processname) VALUES (101, 'DOZAD');
INSERT OR IGNORE INTO process(pid, processname) VALUES (102, 'ZUD');
INSERT OR IGNORE INTO process(pid, processname) VALUES (103, 'IMU_SOURCE');
INSERT OR IGNORE INTO users(id, name) VALUES (1, 'XO user');
INSERT OR IGNORE INTO rozadivi_param(id, logging_enabled, logging_selected, dir_value_enabled,
    dir_value, file_value, browse_enabled, browse_selected, line_interval_value_enabled,
    line_interval_value, apply_enabled, apply_selected)
    VALUES (1, 1, 0, 1, 'C:\imu', 'IMU_TOKY__TOKM__TOKD___TOKH__TOKN__TOKS_.imu', 1, 0, 1, '30',
            1, 0);
INSERT OR IGNORE INTO messages(number, lang, mess, type, typeLogging)
    VALUES (1450, 1, 'IMU logger: cannot open log file %s', 3, 2);
INSERT OR IGNORE INTO messages(number, lang, mess, type, typeLogging)
    VALUES (1450, 3, 'IMU logger: cannot open log file %s', 3, 2);
INSERT OR IGNORE INTO messages(number, lang, mess, type, typeLogging)
    VALUES (1453, 1, 'IMU logger: logging parameters could not be read', 3, 2);
INSERT OR IGNORE INTO messages(number, lang, mess, type, typeLogging)
    VALUES (1453, 3, 'IMU logger: logging parameters could not be read', 3, 2);
INSERT OR IGNORE INTO messages(number, lang, mess, type, typeLogging)
    VALUES (1454, 1, 'IMU logger: no IMU data received', 2, 2);
INSERT OR IGNORE INTO messages(number, lang, mess, type, typeLogging)
    VALUES (1454, 3, 'IMU logger: no IMU data received', 2, 2);
