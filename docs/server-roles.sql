-- Who may do what with the question bank on a PostgreSQL server. Run it once as the
-- bank's owner (or a superuser), connected to the bank's database, with the bank's schema
-- first in search_path (psql -d exam -f server-roles.sql): teachers own the bank; students
-- read table "123" and change its questions' texts, and nothing else.
--
-- Logins are members of one of the two groups, one login for each PC or each student
-- (never one shared by a room: a session may end every other session of its own role), e.g.
--   CREATE ROLE wang_li LOGIN IN ROLE exam_teachers;
--   CREATE ROLE pc_r2_01 LOGIN IN ROLE exam_students;   -- certificate login, CN pc_r2_01
-- Run this again after adding student logins: it gives each its session's bounds.
DO $$
BEGIN
  IF NOT EXISTS (SELECT FROM pg_catalog.pg_roles WHERE rolname = 'exam_teachers') THEN
    CREATE ROLE exam_teachers NOLOGIN;
  END IF;
  IF NOT EXISTS (SELECT FROM pg_catalog.pg_roles WHERE rolname = 'exam_students') THEN
    CREATE ROLE exam_students NOLOGIN;
  END IF;
  -- Teachers make and change tables here; students only find them.
  EXECUTE format('GRANT USAGE, CREATE ON SCHEMA %I TO exam_teachers', current_schema());
  EXECUTE format('REVOKE CREATE ON SCHEMA %I FROM PUBLIC', current_schema());
  EXECUTE format('GRANT USAGE ON SCHEMA %I TO exam_students', current_schema());
END
$$;

ALTER TABLE "123" OWNER TO exam_teachers;
REVOKE ALL ON TABLE "123" FROM PUBLIC;
-- The window reads every column and writes back only the five texts it shows.
GRANT SELECT, UPDATE (question, a, b, c, d) ON TABLE "123" TO exam_students;

-- A student's session: a transaction left idle ends after 10 s, freeing the rows it held;
-- a lock is waited for 30 s, a statement runs 32 s at most (the window sets the same for
-- its own transactions). Settings of a role hold for its logins only, so each member's.
DO $$
DECLARE
  login name;
BEGIN
  FOR login IN SELECT r.rolname FROM pg_catalog.pg_roles r JOIN pg_catalog.pg_auth_members m
      ON m.member = r.oid WHERE m.roleid = 'exam_students'::regrole AND r.rolcanlogin LOOP
    EXECUTE format('ALTER ROLE %I SET idle_in_transaction_session_timeout = %L', login, '10s');
    EXECUTE format('ALTER ROLE %I SET lock_timeout = %L', login, '30s');
    EXECUTE format('ALTER ROLE %I SET statement_timeout = %L', login, '32s');
  END LOOP;
END
$$;
