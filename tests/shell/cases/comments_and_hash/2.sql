SHOW TABLES; -- comment text after a statement is part of the next one
;
