-- Who may do what with the question bank on a PostgreSQL server. Run it once as the
-- bank's owner (or a superuser), connected to the bank's database, with the bank's schema
-- first in search_path (psql -d exam -f server-roles.sql): teachers own the bank; students
-- read table "123" and change its questions' texts, and nothing else.
--
-- Logins are members of one of the two groups, e.g.
--   CREATE ROLE wang_li LOGIN IN ROLE exam_teachers;
--   CREATE ROLE pc_room_2 LOGIN IN ROLE exam_students;   -- peer or certificate login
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
