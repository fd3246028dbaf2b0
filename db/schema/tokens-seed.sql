-- Seed tokens of the suite (both in the token database and in the suite database).
-- INSERT OR IGNORE keeps values a user already changed.
INSERT OR IGNORE INTO integer_values(id, value) VALUES (1, 3011);
INSERT OR IGNORE INTO integer_values(id, value) VALUES (2, 30);
INSERT OR IGNORE INTO integer_values(id, value) VALUES (3, 20);
INSERT OR IGNORE INTO varchar_values(id, value) VALUES (4, 'C:\imu');
INSERT OR IGNORE INTO varchar_values(id, value)
    VALUES (5, 'IMU_TOKY__TOKM__TOKD___TOKH__TOKN__TOKS_.imu');
INSERT OR IGNORE INTO integer_values(id, value) VALUES (6, 0);
INSERT OR IGNORE INTO token_value(token, value_id, description_id) VALUES ('IMU_DATAPORT', 1, 1);
INSERT OR IGNORE INTO token_value(token, value_id, description_id)
    VALUES ('RUNT_PARAM_RTCM_INTERVAL_TIME', 2, 2);
INSERT OR IGNORE INTO token_value(token, value_id, description_id)
    VALUES ('RUNT_PARAM_RTCM_MAX_WAIT_TIME', 3, 3);
INSERT OR IGNORE INTO token_value(token, value_id, description_id) VALUES ('RTCM_CORR_DIR', 4, 4);
INSERT OR IGNORE INTO token_value(token, value_id, description_id) VALUES ('IMU_FILE', 5, 5);
INSERT OR IGNORE INTO token_value(token, value_id, description_id)
    VALUES ('MAIN_W_LOGGING_STATUS_ON_OFF', 6, 6);
INSERT OR IGNORE INTO descriptions_language(id, description_id, language) VALUES (1, 1, 3);
INSERT OR IGNORE INTO descriptions_language(id, description_id, language) VALUES (2, 2, 3);
INSERT OR IGNORE INTO descriptions_language(id, description_id, language) VALUES (3, 3, 3);
INSERT OR IGNORE INTO descriptions_language(id, description_id, language) VALUES (4, 4, 3);
INSERT OR IGNORE INTO descriptions_language(id, description_id, language) VALUES (5, 5, 3);
INSERT OR IGNORE INTO descriptions_language(id, description_id, language) VALUES (6, 6, 3);
INSERT OR IGNORE INTO descriptions(id, description) VALUES (1, 'UDP port of the IMU datagrams');
INSERT OR IGNORE INTO descriptions(id, description) VALUES (2, 'New log file interval, minutes');
INSERT OR IGNORE INTO descriptions(id, description)
    VALUES (3, 'Input supervision period, seconds');
INSERT OR IGNORE INTO descriptions(id, description) VALUES (4, 'Default IMU log directory');
INSERT OR IGNORE INTO descriptions(id, description) VALUES (5, 'IMU log file name template');
INSERT OR IGNORE INTO descriptions(id, description)
    VALUES (6, 'Event type selection: 0 type, 1 logging type');
