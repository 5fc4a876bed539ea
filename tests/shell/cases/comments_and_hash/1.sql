-- a comment line before any statement; it is not run
CREATE TABLE T1 (ID INTEGER,
-- a comment line inside a statement; CREATE TABLE NOPE (X INTEGER);
QTY INTEGER);
SHOW TABLE T1;
CREATE TABLE T2 (ID INTEGER,
#CREATE TABLE T3 (ID INTEGER);
SHOW TABLES;
