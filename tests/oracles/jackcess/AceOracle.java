// Test oracle over Jackcess: deep index check, plain dump, and a reference
// question bank writer.  Not part of any product; see README.md.

import com.healthmarketscience.jackcess.Column;
import com.healthmarketscience.jackcess.ColumnBuilder;
import com.healthmarketscience.jackcess.CursorBuilder;
import com.healthmarketscience.jackcess.DataType;
import com.healthmarketscience.jackcess.Database;
import com.healthmarketscience.jackcess.DatabaseBuilder;
import com.healthmarketscience.jackcess.Index;
import com.healthmarketscience.jackcess.IndexBuilder;
import com.healthmarketscience.jackcess.IndexCursor;
import com.healthmarketscience.jackcess.Row;
import com.healthmarketscience.jackcess.Table;
import com.healthmarketscience.jackcess.TableBuilder;
import com.healthmarketscience.jackcess.TableMetaData;
import com.healthmarketscience.jackcess.complex.Attachment;
import com.healthmarketscience.jackcess.complex.ComplexValueForeignKey;
import com.healthmarketscience.jackcess.complex.SingleValue;
import com.healthmarketscience.jackcess.complex.Version;
import com.healthmarketscience.jackcess.impl.ColumnImpl;
import com.healthmarketscience.jackcess.impl.DatabaseImpl;
import com.healthmarketscience.jackcess.impl.IndexData;
import com.healthmarketscience.jackcess.impl.IndexImpl;
import com.healthmarketscience.jackcess.impl.RowIdImpl;
import com.healthmarketscience.jackcess.impl.TableImpl;

import java.io.File;
import java.io.IOException;
import java.io.PrintStream;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.math.BigDecimal;
import java.nio.charset.StandardCharsets;
import java.time.LocalDate;
import java.time.LocalDateTime;
import java.time.LocalTime;
import java.time.format.DateTimeFormatter;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Date;
import java.util.HashMap;
import java.util.HashSet;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Set;

public final class AceOracle {

  static final PrintStream OUT =
      new PrintStream(new java.io.FileOutputStream(java.io.FileDescriptor.out), true,
                      StandardCharsets.UTF_8);

  /** Problem lines printed per index before the rest is only counted. */
  static final int MAX_LINES_PER_INDEX = 20;

  // Jackcess keeps these internal; the oracle needs them to compare stored
  // index keys with the keys Jackcess would write for the same row.
  static final Method CREATE_ENTRY_BYTES;
  static final Method GET_ENTRY_BYTES;
  static final Method GET_UNSUPPORTED_REASON;
  static {
    try {
      CREATE_ENTRY_BYTES = IndexData.class.getDeclaredMethod("createEntryBytes", Object[].class);
      CREATE_ENTRY_BYTES.setAccessible(true);
      GET_ENTRY_BYTES = IndexData.Entry.class.getDeclaredMethod("getEntryBytes");
      GET_ENTRY_BYTES.setAccessible(true);
      GET_UNSUPPORTED_REASON = IndexData.class.getDeclaredMethod("getUnsupportedReason");
      GET_UNSUPPORTED_REASON.setAccessible(true);
    } catch (ReflectiveOperationException e) {
      throw new ExceptionInInitializerError(e);
    }
  }

  public static void main(String[] args) {
    int rc;
    try {
      rc = run(args);
    } catch (Throwable t) {
      OUT.println("error: " + t);
      rc = 2;
    }
    OUT.flush();
    System.exit(rc);
  }

  static int usage() {
    OUT.println("usage: ace-oracle check FILE");
    OUT.println("       ace-oracle dump FILE [TABLE]");
    OUT.println("       ace-oracle make FILE 2000|2007|2010|2016|2019 legacy|general");
    return 2;
  }

  static int run(String[] args) throws Exception {
    if (args.length < 2) return usage();
    switch (args[0]) {
      case "check":
        if (args.length != 2) return usage();
        return check(new File(args[1]));
      case "dump":
        if (args.length > 3) return usage();
        return dump(new File(args[1]), args.length == 3 ? args[2] : null);
      case "make":
        if (args.length != 4) return usage();
        return make(new File(args[1]), args[2], args[3]);
      default:
        return usage();
    }
  }

  static Database openReadOnly(File f) throws IOException {
    if (!f.isFile()) throw new IOException("no such file: " + f);
    return new DatabaseBuilder(f).setReadOnly(true).setAutoSync(false).open();
  }

  // ---------------------------------------------------------------- check

  static final class Problems {
    int count;
    void add(String table, String index, String msg) {
      ++count;
      StringBuilder sb = new StringBuilder("PROBLEM ");
      sb.append(table);
      if (index != null) sb.append(" index \"").append(index).append('"');
      sb.append(": ").append(msg);
      OUT.println(sb);
    }
  }

  static final class RowRec {
    final RowIdImpl id;
    final Object[] vals;
    RowRec(RowIdImpl id, Object[] vals) {
      this.id = id;
      this.vals = vals;
    }
  }

  static String sortOrderText(ColumnImpl.SortOrder so) {
    if (so == null) return "none";
    String name;
    if (ColumnImpl.GENERAL_LEGACY_SORT_ORDER.equals(so)) name = "General Legacy";
    else if (ColumnImpl.GENERAL_SORT_ORDER.equals(so)) name = "General";
    else if (ColumnImpl.GENERAL_97_SORT_ORDER.equals(so)) name = "General 97";
    else name = "not supported by Jackcess";
    return so.getValue() + "/v" + so.getVersion() + " (" + name + ")";
  }

  static int check(File f) {
    Database db;
    try {
      db = openReadOnly(f);
    } catch (Exception e) {
      OUT.println("cannot open " + f + ": " + e.getMessage());
      return 2;
    }
    Problems p = new Problems();
    int tables = 0;
    try (Database d = db) {
      DatabaseImpl dbi = (DatabaseImpl) d;
      OUT.println("file: " + f);
      OUT.println("format: " + d.getFileFormat());
      OUT.println("database sort order: " + sortOrderText(dbi.getDefaultSortOrder())
                  + ", code page " + dbi.getDefaultCodePage());
      for (String name : sortedNames(d)) {
        TableMetaData md = d.getTableMetaData(name);
        if (md != null && md.isLinked()) {
          OUT.println(name + ": linked table, skipped");
          continue;
        }
        ++tables;
        try {
          checkTable(d, name, p);
        } catch (Exception e) {
          p.add(name, null, "cannot be read: " + e);
        }
      }
    } catch (Exception e) {
      p.add("(database)", null, e.toString());
    }
    OUT.println("summary: " + tables + " tables, " + p.count + " problems");
    return p.count == 0 ? 0 : 1;
  }

  static void checkTable(Database d, String name, Problems p) throws Exception {
    TableImpl t = (TableImpl) d.getTable(name);
    int before = p.count;

    List<RowRec> rows = new ArrayList<>();
    Map<RowIdImpl, RowRec> byId = new HashMap<>();
    com.healthmarketscience.jackcess.Cursor scan = CursorBuilder.createCursor(t);
    long bound = (long) t.getRowCount() * 2 + 100000;
    for (long i = 0;; ++i) {
      if (i > bound) {
        p.add(name, null, "table scan does not end after " + bound + " rows");
        break;
      }
      Row r = scan.getNextRow();
      if (r == null) break;
      RowRec rec = new RowRec((RowIdImpl) r.getId(), t.asRow(r));
      if (byId.put(rec.id, rec) != null) p.add(name, null, "row " + rec.id + " read twice");
      rows.add(rec);
    }
    if (rows.size() != t.getRowCount())
      p.add(name, null, "table definition says " + t.getRowCount() + " rows, scan found "
            + rows.size());

    // Several logical indexes (e.g. a foreign key and a plain index on the
    // same columns) can share one physical index; check each physical one once.
    Map<IndexData, List<IndexImpl>> physical = new LinkedHashMap<>();
    for (Index idx : t.getIndexes()) {
      IndexImpl ii = (IndexImpl) idx;
      physical.computeIfAbsent(ii.getIndexData(), k -> new ArrayList<>()).add(ii);
    }
    List<String> details = new ArrayList<>();
    for (Map.Entry<IndexData, List<IndexImpl>> e : physical.entrySet()) {
      try {
        checkIndex(t, e.getKey(), e.getValue(), rows, byId, p, details);
      } catch (Exception ex) {
        p.add(name, e.getValue().get(0).getName(), "index cannot be read: " + ex);
      }
    }
    OUT.println(name + ": " + rows.size() + " rows, " + t.getIndexes().size() + " indexes"
                + (physical.size() != t.getIndexes().size()
                       ? " (" + physical.size() + " physical)" : "")
                + (p.count == before ? " ok" : " FAILED"));
    for (String s : details) OUT.println(s);
  }

  static String hex(byte[] b, int max) {
    if (b == null) return "null";
    StringBuilder sb = new StringBuilder();
    for (int i = 0; i < b.length && i < max; ++i) sb.append(String.format("%02x", b[i] & 0xff));
    if (b.length > max) sb.append("...(").append(b.length).append(" bytes)");
    return sb.toString();
  }

  static byte[] entryBytes(IndexData.Entry e) throws Exception {
    return (byte[]) GET_ENTRY_BYTES.invoke(e);
  }

  static byte[] expectedBytes(IndexData idata, Object[] rowVals) throws Exception {
    try {
      return (byte[]) CREATE_ENTRY_BYTES.invoke(idata, (Object) rowVals);
    } catch (InvocationTargetException ite) {
      Throwable c = ite.getCause();
      if (c instanceof Exception) throw (Exception) c;
      throw ite;
    }
  }

  static String keyText(IndexData idata, Object[] vals) {
    StringBuilder sb = new StringBuilder("(");
    boolean first = true;
    for (IndexData.ColumnDescriptor cd : idata.getColumns()) {
      if (!first) sb.append(", ");
      first = false;
      Object v = vals[cd.getColumnIndex()];
      sb.append(v instanceof String ? "\"" + v + "\"" : plain(v));
    }
    return sb.append(')').toString();
  }

  static void checkIndex(TableImpl t, IndexData idata, List<IndexImpl> logical,
                         List<RowRec> rows, Map<RowIdImpl, RowRec> byId, Problems p,
                         List<String> details) throws Exception {
    String tname = t.getName();
    IndexImpl main = logical.get(0);
    for (IndexImpl ii : logical) if (ii.isPrimaryKey()) main = ii;
    String iname = main.getName();
    final int[] lines = {0};
    java.util.function.BiConsumer<String, Boolean> problem = (msg, always) -> {
      if (always || lines[0] < MAX_LINES_PER_INDEX) p.add(tname, iname, msg);
      else ++p.count;
      ++lines[0];
    };

    StringBuilder desc = new StringBuilder("  index ");
    for (int i = 0; i < logical.size(); ++i) {
      if (i > 0) desc.append(" = ");
      IndexImpl ii = logical.get(i);
      desc.append('"').append(ii.getName()).append('"');
      if (ii.isPrimaryKey()) desc.append(" primary key");
      if (ii.isForeignKey()) desc.append(" foreign key");
    }
    desc.append(" on (");
    for (int i = 0; i < idata.getColumns().size(); ++i) {
      IndexData.ColumnDescriptor cd = idata.getColumns().get(i);
      if (i > 0) desc.append(", ");
      desc.append(cd.getName()).append(cd.isAscending() ? "" : " desc");
    }
    desc.append(')');
    if (idata.isUnique()) desc.append(" unique");
    if (idata.shouldIgnoreNulls()) desc.append(" ignore-nulls");
    if (idata.isRequired()) desc.append(" required");

    List<String> sortLines = new ArrayList<>();
    for (IndexData.ColumnDescriptor cd : idata.getColumns()) {
      ColumnImpl col = cd.getColumn();
      if (col.getType().isTextual())
        sortLines.add("    sort order of " + col.getName() + ": " + sortOrderText(col.getTextSortOrder()));
    }

    idata.initialize();
    String unsupported = (String) GET_UNSUPPORTED_REASON.invoke(idata);
    boolean encodable = (unsupported == null);

    // Jackcess's own tree validation: node entries vs. child pages, peer
    // links, entry order within pages.
    try {
      idata.validate(true);
    } catch (Exception ex) {
      problem.accept("tree structure: " + ex.getMessage(), true);
    }

    // Rows the index must hold.
    List<RowRec> expected = new ArrayList<>();
    Set<RowIdImpl> expectedIds = new HashSet<>();
    Map<RowIdImpl, byte[]> keyOf = new HashMap<>();
    for (RowRec r : rows) {
      boolean allNull = true;
      for (IndexData.ColumnDescriptor cd : idata.getColumns())
        if (r.vals[cd.getColumnIndex()] != null) allNull = false;
      if (idata.shouldIgnoreNulls() && allNull) continue;
      expected.add(r);
      expectedIds.add(r.id);
      if (encodable) {
        try {
          keyOf.put(r.id, expectedBytes(idata, r.vals));
        } catch (Exception ex) {
          problem.accept("cannot encode key of row " + r.id + " " + keyText(idata, r.vals)
                         + ": " + ex, false);
        }
      }
    }

    // (a) walk the leaf level in order.
    IndexData.EntryCursor ec = idata.cursor();
    IndexData.Entry end = ec.getLastEntry();
    IndexData.Entry prev = null;
    List<RowIdImpl> walked = new ArrayList<>();
    Set<RowIdImpl> seen = new HashSet<>();
    int distinctKeys = 0;
    long bound = (long) rows.size() * 2 + 1000;
    for (long i = 0;; ++i) {
      if (i > bound) {
        problem.accept("index walk does not end after " + bound + " entries", true);
        break;
      }
      IndexData.Entry e = ec.getNextEntry();
      if (e.equals(end)) break;
      RowIdImpl id = e.getRowId();
      byte[] eb = entryBytes(e);
      walked.add(id);
      if (prev != null) {
        if (prev.compareTo(e) >= 0)
          problem.accept("order: entry " + id + " key " + hex(eb, 32) + " after " + prev.getRowId()
                         + " key " + hex(entryBytes(prev), 32), false);
        if (!prev.equalsEntryBytes(e)) ++distinctKeys;
      } else {
        ++distinctKeys;
      }
      RowRec r = byId.get(id);
      if (r == null) {
        problem.accept("entry " + hex(eb, 32) + " points to missing row " + id, false);
      } else {
        if (!seen.add(id)) problem.accept("row " + id + " has more than one entry", false);
        if (!expectedIds.contains(id))
          problem.accept("row " + id + " with all-null key is in an ignore-nulls index", false);
        byte[] want = keyOf.get(id);
        if (want != null && !Arrays.equals(want, eb))
          problem.accept("row " + id + " " + keyText(idata, r.vals) + ": stored key " + hex(eb, 48)
                         + ", Jackcess encodes " + hex(want, 48), false);
        if (idata.isUnique() && prev != null && prev.equalsEntryBytes(e)) {
          boolean allNull = true;
          for (IndexData.ColumnDescriptor cd : idata.getColumns())
            if (r.vals[cd.getColumnIndex()] != null) allNull = false;
          if (!allNull)
            problem.accept("duplicate key " + keyText(idata, r.vals) + " in unique index (rows "
                           + prev.getRowId() + ", " + id + ")", false);
        }
      }
      prev = e;
    }
    if (walked.size() != expected.size())
      problem.accept("index walk found " + walked.size() + " entries, table has " + expected.size()
                     + " rows for it", true);
    int missing = 0;
    for (RowRec r : expected)
      if (!seen.contains(r.id)) {
        ++missing;
        problem.accept("row " + r.id + " " + keyText(idata, r.vals) + " has no entry", false);
      }

    // (a') the same walk through Jackcess's public index cursor.
    IndexCursor ic = CursorBuilder.createCursor(main);
    List<RowIdImpl> viaCursor = new ArrayList<>();
    for (long i = 0; i <= bound; ++i) {
      if (!ic.moveToNextRow()) break;
      viaCursor.add((RowIdImpl) ic.getSavepoint().getCurrentPosition().getRowId());
    }
    if (!viaCursor.equals(walked))
      problem.accept("index cursor walk (" + viaCursor.size() + " rows) differs from entry walk ("
                     + walked.size() + " entries)", true);

    // (b) find every row again from the index root by its key.
    int notFound = 0;
    if (encodable) {
      Map<String, List<RowRec>> groups = new LinkedHashMap<>();
      for (RowRec r : expected) {
        byte[] k = keyOf.get(r.id);
        if (k != null) groups.computeIfAbsent(hex(k, Integer.MAX_VALUE), x -> new ArrayList<>()).add(r);
      }
      for (List<RowRec> g : groups.values()) {
        RowRec first = g.get(0);
        byte[] k = keyOf.get(first.id);
        // Entry level: position before (key, first row id) by descending
        // from the root, then read the run of entries with this key.
        IndexData.EntryCursor lc = idata.cursor();
        lc.beforeEntry(first.vals);
        Set<RowIdImpl> found = new HashSet<>();
        for (int i = 0; i <= g.size() + 1; ++i) {
          IndexData.Entry e = lc.getNextEntry();
          if (!e.isValid() || !Arrays.equals(entryBytes(e), k)) break;
          found.add(e.getRowId());
        }
        for (RowRec r : g)
          if (!found.contains(r.id)) {
            ++notFound;
            problem.accept("row " + r.id + " " + keyText(idata, r.vals)
                           + " not found from the index root by its key", false);
          }
        // Public API: findFirstRowByEntry must land on a row with this key.
        Object[] key = new Object[idata.getColumns().size()];
        for (int i = 0; i < key.length; ++i)
          key[i] = first.vals[idata.getColumns().get(i).getColumnIndex()];
        IndexCursor fc = CursorBuilder.createCursor(main);
        if (!fc.findFirstRowByEntry(key)) {
          problem.accept("findFirstRowByEntry" + keyText(idata, first.vals) + " finds nothing", false);
        } else {
          RowIdImpl at = (RowIdImpl) fc.getSavepoint().getCurrentPosition().getRowId();
          boolean inGroup = false;
          for (RowRec r : g) if (r.id.equals(at)) inGroup = true;
          if (!inGroup)
            problem.accept("findFirstRowByEntry" + keyText(idata, first.vals) + " lands on row " + at
                           + ", not one of the rows with that key", false);
        }
      }
    }

    if (lines[0] > MAX_LINES_PER_INDEX)
      p.add(tname, iname, (lines[0] - MAX_LINES_PER_INDEX) + " more problems not shown");

    desc.append(": ").append(walked.size()).append(" entries, ").append(distinctKeys)
        .append(" distinct keys");
    if (idata.getUniqueEntryCount() != distinctKeys)
      desc.append(" (stored unique-key count ").append(idata.getUniqueEntryCount()).append(')');
    if (!encodable)
      desc.append("; key encoding and root lookup not checked: ").append(unsupported);
    else
      desc.append(notFound == 0 && missing == 0 ? "; every row found from the root" : "");
    details.add(desc.toString());
    details.addAll(sortLines);
  }

  // ----------------------------------------------------------------- dump

  /** Catalog order depends on the writer; sort so two files diff cleanly. */
  static List<String> sortedNames(Database d) throws IOException {
    List<String> names = new ArrayList<>(d.getTableNames());
    names.sort(String.CASE_INSENSITIVE_ORDER.thenComparing(x -> x));
    return names;
  }

  static final DateTimeFormatter DT = DateTimeFormatter.ofPattern("yyyy-MM-dd HH:mm:ss");

  static String plain(Object v) {
    if (v == null) return "";
    if (v instanceof String) return (String) v;
    if (v instanceof Boolean) return ((Boolean) v) ? "true" : "false";
    if (v instanceof BigDecimal) return ((BigDecimal) v).toPlainString();
    if (v instanceof Double || v instanceof Float) {
      double d = ((Number) v).doubleValue();
      if (Double.isNaN(d) || Double.isInfinite(d)) return v.toString();
      String s = (v instanceof Float) ? Float.toString((Float) v) : Double.toString(d);
      BigDecimal b = new BigDecimal(s).stripTrailingZeros();
      return b.signum() == 0 ? "0" : b.toPlainString();
    }
    if (v instanceof ComplexValueForeignKey) return complexText((ComplexValueForeignKey) v);
    if (v instanceof Number) return v.toString();
    if (v instanceof LocalDateTime) {
      LocalDateTime t = (LocalDateTime) v;
      String s = t.format(DT);
      if (t.getNano() != 0) {
        String n = String.format("%09d", t.getNano()).replaceAll("0+$", "");
        s += "." + n;
      }
      return s;
    }
    if (v instanceof LocalDate || v instanceof LocalTime) return v.toString();
    if (v instanceof Date) return plain(new java.sql.Timestamp(((Date) v).getTime()).toLocalDateTime());
    if (v instanceof byte[]) return hex((byte[]) v, Integer.MAX_VALUE);
    // column types Jackcess cannot parse come back as their raw bytes
    if (ColumnImpl.isRawData(v)) {
      try {
        Method m = v.getClass().getDeclaredMethod("getBytes");
        m.setAccessible(true);
        return "raw:" + hex((byte[]) m.invoke(v), Integer.MAX_VALUE);
      } catch (ReflectiveOperationException e) {
        return v.toString();
      }
    }
    return v.toString();
  }

  static String complexText(ComplexValueForeignKey fk) {
    try {
      StringBuilder sb = new StringBuilder("[");
      switch (fk.getComplexType()) {
        case MULTI_VALUE: {
          List<String> vs = new ArrayList<>();
          for (SingleValue sv : fk.getMultiValues()) vs.add(plain(sv.get()));
          vs.sort(null);
          sb.append(String.join(";", vs));
          break;
        }
        case ATTACHMENT: {
          List<String> vs = new ArrayList<>();
          for (Attachment a : fk.getAttachments()) {
            byte[] data = a.getFileData();
            vs.add(a.getFileName() + ":" + (data == null ? 0 : data.length) + " bytes:"
                   + (data == null ? "" : sha1(data)));
          }
          vs.sort(null);
          sb.append(String.join(";", vs));
          break;
        }
        case VERSION_HISTORY: {
          List<String> vs = new ArrayList<>();
          for (Version ver : fk.getVersions())
            vs.add(plain(ver.getModifiedDateObject()) + "=" + ver.getValue());
          vs.sort(null);
          sb.append(String.join(";", vs));
          break;
        }
        default:
          return "#" + fk.get();
      }
      return sb.append(']').toString();
    } catch (Exception e) {
      return "#" + fk.get();
    }
  }

  static String sha1(byte[] data) throws Exception {
    return "sha1=" + hex(java.security.MessageDigest.getInstance("SHA-1").digest(data), 64);
  }

  static String csv(String s, boolean isNull) {
    if (isNull) return "";
    if (s.isEmpty()) return "\"\"";
    boolean quote = false;
    for (int i = 0; i < s.length(); ++i) {
      char c = s.charAt(i);
      if (c == ',' || c == '"' || c == '\n' || c == '\r') quote = true;
    }
    if (!quote && (Character.isWhitespace(s.charAt(0))
                   || Character.isWhitespace(s.charAt(s.length() - 1))))
      quote = true;
    return quote ? "\"" + s.replace("\"", "\"\"") + "\"" : s;
  }

  static int dump(File f, String only) {
    Database db;
    try {
      db = openReadOnly(f);
    } catch (Exception e) {
      OUT.println("cannot open " + f + ": " + e.getMessage());
      return 2;
    }
    try (Database d = db) {
      boolean any = false;
      for (String name : sortedNames(d)) {
        if (only != null && !only.equalsIgnoreCase(name)) continue;
        any = true;
        TableMetaData md = d.getTableMetaData(name);
        if (md != null && md.isLinked()) {
          OUT.println("## table " + name + " (linked, skipped)");
          continue;
        }
        dumpTable(d.getTable(name));
      }
      if (only != null && !any) {
        OUT.println("no table " + only);
        return 1;
      }
    } catch (Exception e) {
      OUT.println("error: " + e);
      return 1;
    }
    return 0;
  }

  static void dumpTable(Table t) throws IOException {
    Index pk = null;
    for (Index i : t.getIndexes()) if (i.isPrimaryKey()) pk = i;
    com.healthmarketscience.jackcess.Cursor cur =
        (pk != null) ? CursorBuilder.createCursor(pk) : CursorBuilder.createCursor(t);
    List<? extends Column> cols = t.getColumns();
    List<String> out = new ArrayList<>();
    long bound = (long) t.getRowCount() * 2 + 100000;
    for (long i = 0; i <= bound; ++i) {
      Row r = cur.getNextRow();
      if (r == null) break;
      StringBuilder sb = new StringBuilder();
      for (int c = 0; c < cols.size(); ++c) {
        if (c > 0) sb.append(',');
        Object v = r.get(cols.get(c).getName());
        sb.append(csv(plain(v), v == null));
      }
      out.add(sb.toString());
    }
    OUT.println("## table " + t.getName() + " (" + out.size() + " rows, order: "
                + (pk != null ? "primary key " + pk.getName() : "storage") + ")");
    StringBuilder h = new StringBuilder();
    for (int c = 0; c < cols.size(); ++c) {
      if (c > 0) h.append(',');
      h.append(csv(cols.get(c).getName(), false));
    }
    OUT.println(h);
    for (String s : out) OUT.println(s);
  }

  // ----------------------------------------------------------------- make

  static int make(File f, String version, String sort) throws Exception {
    Database.FileFormat ff;
    switch (version) {
      case "2000": ff = Database.FileFormat.V2000; break;
      case "2007": ff = Database.FileFormat.V2007; break;
      case "2010": ff = Database.FileFormat.V2010; break;
      case "2016": ff = Database.FileFormat.V2016; break;
      case "2019": ff = Database.FileFormat.V2019; break;
      default: return usage();
    }
    ColumnImpl.SortOrder so;
    switch (sort) {
      case "legacy": so = ColumnImpl.GENERAL_LEGACY_SORT_ORDER; break;
      case "general": so = ColumnImpl.GENERAL_SORT_ORDER; break;
      default: return usage();
    }
    if (f.exists()) {
      OUT.println("refusing to overwrite " + f);
      return 2;
    }
    try (Database db = new DatabaseBuilder(f).setFileFormat(ff).create()) {
      Table bank = new TableBuilder("123")
          .addColumn(new ColumnBuilder("ID", DataType.LONG).setAutoNumber(true))
          .addColumn(text("question", 255, so))
          .addColumn(text("a", 255, so))
          .addColumn(text("b", 255, so))
          .addColumn(text("c", 255, so))
          .addColumn(text("d", 255, so))
          .addColumn(text("answer", 255, so))
          .addIndex(new IndexBuilder("PrimaryKey").addColumns("ID").setPrimaryKey())
          .addIndex(new IndexBuilder("question").addColumns("question"))
          .addIndex(new IndexBuilder("ab").addColumns("a", "b").setUnique())
          .toTable(db);
      for (int i = 1; i <= 40; ++i)
        bank.addRow(Column.AUTO_NUMBER, "第" + i + "题：下列哪一项是正确的？", "选项甲" + i, "选项乙" + i,
                    "选项丙" + i, "选项丁" + i, String.valueOf("ABCD".charAt((i - 1) % 4)));
      Table words = new TableBuilder("words")
          .addColumn(new ColumnBuilder("ID", DataType.LONG).setAutoNumber(true))
          .addColumn(text("word", 50, so))
          .addIndex(new IndexBuilder("PrimaryKey").addColumns("ID").setPrimaryKey())
          .addIndex(new IndexBuilder("word").addColumns("word"))
          .toTable(db);
      for (String w : new String[] {"apple", "Apple", "Ärger", "naïve", "zebra", "", null, "100", "9"})
        words.addRow(Column.AUTO_NUMBER, w);
      // Every kind of character the orders key differently: accents, case, width, kana,
      // hangul, controls, hyphens and apostrophes, ignored marks, surrogate pairs; under a
      // descending index, a memo's, and a unique one over text and a number.
      Table mixed = new TableBuilder("mixed")
          .addColumn(new ColumnBuilder("ID", DataType.LONG).setAutoNumber(true))
          .addColumn(text("title", 255, so))
          .addColumn(memo("body", so))
          .addColumn(new ColumnBuilder("n", DataType.LONG))
          .addIndex(new IndexBuilder("PrimaryKey").addColumns("ID").setPrimaryKey())
          .addIndex(new IndexBuilder("title_desc").addColumns(false, "title"))
          .addIndex(new IndexBuilder("body").addColumns("body"))
          .addIndex(new IndexBuilder("title_n").addColumns("title").addColumns(false, "n").setUnique())
          .toTable(db);
      String[] seeds = {"中文题目", "Ärger über Öl", "naïve café", "ＦＵＬＬ　ｗｉｄｔｈ", "ひらがな カタカナ ｶﾀｶﾅ",
          "한국어 문장", "co-op don't", "tab\there", "\u0001ctl\u0002", "ﬁ ligature æ ß", "Ελληνικά",
          "Русский", "עברית", "العربية", "e\u0301 combining", "😀 emoji 𠀀", "", "  lead", "trail  ",
          "Zürich-Straße", "第1题：下列哪一项是正确的？", "１２３", "ⅫⅣ", "‐–—", "\u00ad soft"};
      for (int i = 0; i < seeds.length; ++i)
        mixed.addRow(Column.AUTO_NUMBER, seeds[i], seeds[(i + 7) % seeds.length] + " " + i, i);
    }
    // Read back: every text column must carry the requested sort order.
    int bad = 0;
    try (Database db = openReadOnly(f)) {
      OUT.println("made " + f + " as " + db.getFileFormat() + "; database sort order "
                  + sortOrderText(((DatabaseImpl) db).getDefaultSortOrder()));
      for (String tn : new String[] {"123", "words", "mixed"}) {
        for (Column c : db.getTable(tn).getColumns()) {
          if (!c.getType().isTextual()) continue;
          ColumnImpl.SortOrder got = ((ColumnImpl) c).getTextSortOrder();
          if (!so.equals(got)) {
            OUT.println("PROBLEM " + tn + "." + c.getName() + " carries sort order "
                        + sortOrderText(got) + ", wanted " + sortOrderText(so));
            ++bad;
          }
        }
      }
    }
    if (bad == 0) OUT.println("all text columns carry " + sortOrderText(so));
    int rc = check(f);
    return (bad == 0 && rc == 0) ? 0 : 1;
  }

  static ColumnBuilder memo(String name, ColumnImpl.SortOrder so) {
    ColumnBuilder cb = new ColumnBuilder(name, DataType.MEMO);
    cb.setTextSortOrder(so);
    return cb;
  }

  static ColumnBuilder text(String name, int len, ColumnImpl.SortOrder so) {
    ColumnBuilder cb = new ColumnBuilder(name, DataType.TEXT).setLengthInUnits(len);
    cb.setTextSortOrder(so);
    return cb;
  }
}
