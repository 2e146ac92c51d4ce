// The employee workbook with 5,000 employees: export, import preview and import apply,
// each answered through HTTP, beside a baseline of the unavoidable work in the same run:
//   Export/raw   the export statement stepped raw over SQLite;
//   Preview/raw  the worksheet member inflated and parsed by the XML reader;
//   Apply/raw    5,000 updates of a prepared statement in one raw transaction.
// and two workbooks built to be costly, read by the workbook reader beside the reading of
// a plain workbook of the same size in zip bytes:
//   Padded/ours  one shared string of "x" and 30 MiB of blanks, referred to by 400 cells;
//   Rows/ours    1,000,001 rows in a tenth of a megabyte (refused at the row limit);
//   Padded/raw, Rows/raw  plain inline-string workbooks of about the same zip size.
// Each figure also reports the process's peak resident memory (the high-water mark is
// reset before each benchmark where the kernel allows) and the resident size at its start.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <malloc.h>
#include <zip.h>

#include <cstdio>
#include <memory>
#include <pugixml.hpp>
#include <string>

#include "db/sqlite.h"
#include "http/json.h"
#include "records/workbook_export.h"
#include "records/workbook_format.h"
#include "support/bench_app.h"
#include "support/bench_main.h"
#include "support/test_app.h"
#include "support/workbook_files.h"

namespace mivak {
namespace {

constexpr int kEmployees = 5000;

struct Fixture : bench::SeededServer {
  std::string workbook;  // the export of the seeded employees
  std::string workbookBase64;
};

Status seed(db::SQLiteDB& db) {
  std::string thumb = "data:image/jpeg;base64," + std::string(2000, 'A');
  std::string photo = "data:image/jpeg;base64," + std::string(60000, 'B');
  Status st = db.Transaction([&](db::SQLiteConn& c) -> Status {
    for (const char* s : {"INSERT INTO shifts(name) VALUES('صباحي')", "INSERT INTO shifts(name) VALUES('مسائي')"}) {
      if (auto r = c.Exec(s); !r) return std::unexpected(r.error());
    }
    auto e = c.Prepare(
        "INSERT INTO employees(employee_code,biometric_user_id,name_ar,name_en,job_title,department,branch,phone,"
        "hire_date,card_number,fingerprint_count,base_salary,payment_method,bank_name,iban,notes,photo_data,"
        "photo_thumb_data,shift_id,is_active) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,1)");
    if (!e) return std::unexpected(e.error());
    for (int i = 1; i <= kEmployees; ++i) {
      std::string n = std::to_string(i);
      if (auto b = e->Bind({"E" + n, n, "موظف تجريبي رقم " + n, "Employee number " + n, "محاسب",
                            "قسم " + std::to_string(i % 20), "فرع " + std::to_string(i % 5), "0100" + n,
                            "2024-01-15", std::to_string(1000000 + i), i % 11, 5000.0 + i, "bank", "البنك الأهلي",
                            "EG38001900050000000026318" + n, "ملاحظة قصيرة", photo, thumb,
                            (i % 3) ? db::Arg(1 + i % 2) : db::Arg()});
          !b)
        return b;
      if (auto s = e->StepDone(); !s) return s;
      e->Reset();
    }
    return {};
  });
  if (!st) return st;
  (void)db.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
  return {};
}

Fixture& fixture() {
  static Fixture* f = [] {
    // Buffers of megabytes come from the heap and are reused, whatever ran before: left to
    // itself, glibc maps each one afresh until a free of that size raises its threshold, so
    // the raw inflate and parse ran at 14 ms after the export and at 39 ms alone.
    ::mallopt(M_MMAP_THRESHOLD, 256 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 512 << 20);
    auto* fx = new Fixture{bench::seededServer(seed)};
    auto book = records::exportEmployeesWorkbook(*fx->srv->app().db);
    if (!book) {
      std::fprintf(stderr, "export failed: %s\n", book.error().c_str());
      std::abort();
    }
    fx->workbook = std::move(book->bytes);
    fx->workbookBase64 = base64Encode(fx->workbook);
    return fx;
  }();
  return *f;
}

// The peak since the reset, and the resident size at the reset. Where the kernel does not
// reset the high-water mark, the peak is the process's since its start.
void reportPeak(benchmark::State& state, double before) {
  state.counters["peak_MB"] = bench::statusMB("VmHWM:");
  state.counters["rss_start_MB"] = before;
}

void httpCall(benchmark::State& state, const std::string& path, bool post, const std::string& name) {
  Fixture& f = fixture();
  bench::resetPeakMemory();
  const double before = bench::statusMB("VmRSS:");
  std::size_t size = 0;
  bool written = false;  // the first answer of each run
  for (auto _ : state) {
    auto r = post ? f.srv->post(path, {{"file_base64", f.workbookBase64}}, f.token) : f.srv->get(path, f.token);
    if (r.status != 200) return state.SkipWithError(("status " + std::to_string(r.status) + " " + r.body).c_str());
    size = r.body.size();
    benchmark::DoNotOptimize(r.body.data());
    if (!written) {
      bench::keepAnswer(name, r.body);
      written = true;
    }
  }
  state.counters["answer_MB"] = static_cast<double>(size) / 1e6;
  reportPeak(state, before);
}

void BM_Export_Raw(benchmark::State& state) {
  auto conn = db::openSQLite(fixture().srv->app().db->path());
  if (!conn) return state.SkipWithError(conn.error().c_str());
  bench::resetPeakMemory();
  const double before = bench::statusMB("VmRSS:");
  for (auto _ : state) {
    auto stmt = conn->Prepare(records::kEmployeeExportSQL);
    if (!stmt) return state.SkipWithError(stmt.error().c_str());
    std::size_t bytes = 0;
    while (sqlite3_step(stmt->handle()) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(stmt->handle()); ++i) bytes += sqlite3_column_bytes(stmt->handle(), i);
    }
    benchmark::DoNotOptimize(bytes);
  }
  reportPeak(state, before);
}
void BM_Export_HTTP(benchmark::State& state) { httpCall(state, "/api/employees/export?mode=base64", false, "export.json"); }

void BM_Preview_Raw(benchmark::State& state) {
  const std::string& book = fixture().workbook;
  bench::resetPeakMemory();
  const double before = bench::statusMB("VmRSS:");
  for (auto _ : state) {
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(book.data(), book.size(), 0, &err);
    zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
    zip_error_fini(&err);
    if (!za) return state.SkipWithError("zip open");
    auto sheet = records::readZipFile(za, "xl/worksheets/sheet1.xml");
    zip_discard(za);
    if (!sheet) return state.SkipWithError(sheet.error().c_str());
    pugi::xml_document doc;
    if (!doc.load_buffer(sheet->data(), sheet->size())) return state.SkipWithError("xml");
    benchmark::DoNotOptimize(doc.first_child());
  }
  reportPeak(state, before);
}
void BM_Preview_HTTP(benchmark::State& state) { httpCall(state, "/api/employees/import-preview", true, "preview.json"); }

void BM_Apply_Raw(benchmark::State& state) {
  db::SQLiteDB& db = *fixture().srv->app().db;
  bench::resetPeakMemory();
  const double before = bench::statusMB("VmRSS:");
  for (auto _ : state) {
    Status st = db.Transaction([&](db::SQLiteConn& c) -> Status {
      auto find = c.Prepare("SELECT id FROM employees WHERE employee_code=?");
      auto up = c.Prepare(
          "UPDATE employees SET name_ar=?, department=?, branch=?, base_salary=?, notes=?, "
          "device_sync_status='pending', updated_at=CURRENT_TIMESTAMP WHERE id=?");
      if (!find || !up) return std::unexpected(std::string("prepare"));
      for (int i = 1; i <= kEmployees; ++i) {
        std::string n = std::to_string(i);
        (void)find->Bind({"e" + n});
        auto step = find->Step();
        if (!step) return std::unexpected(step.error());
        std::int64_t id = sqlite3_column_int64(find->handle(), 0);
        find->Reset();
        (void)up->Bind({"موظف تجريبي رقم " + n, "قسم " + std::to_string(i % 20), "فرع " + std::to_string(i % 5),
                        5000.0 + i, "ملاحظة قصيرة", id});
        if (auto s = up->StepDone(); !s) return s;
        up->Reset();
      }
      return {};
    });
    if (!st) return state.SkipWithError(st.error().c_str());
  }
  reportPeak(state, before);
}
void BM_Apply_HTTP(benchmark::State& state) { httpCall(state, "/api/employees/import-apply", true, "apply.json"); }

// A plain workbook of employee rows whose zip is at least `bytes` long.
std::string plainWorkbookOfSize(size_t bytes) {
  std::vector<std::vector<std::string>> rows = {{"employee_code", "name_ar", "notes"}};
  std::string book;
  for (int step = 256; book.size() < bytes; step *= 2) {
    while (rows.size() < static_cast<size_t>(step)) {
      std::string n = std::to_string(rows.size());
      rows.push_back({"E" + n, "موظف " + n, "ملاحظة " + std::to_string(rows.size() * 7919 % 100003)});
    }
    book = testing::workbookOfRows(rows);
  }
  return book;
}

void readWorkbook(benchmark::State& state, const std::string& book, bool refused) {
  bench::resetPeakMemory();
  const double before = bench::statusMB("VmRSS:");
  for (auto _ : state) {
    auto rows = records::parseEmployeesXLSX(book);
    if (bool(rows) == refused) return state.SkipWithError(rows ? "read" : rows.error().c_str());
    benchmark::DoNotOptimize(rows);
  }
  state.counters["zip_KB"] = static_cast<double>(book.size()) / 1024;
  reportPeak(state, before);
}

const std::string& paddedWorkbook() {
  static const std::string book = testing::blankPaddedWorkbook(30u << 20, 400);
  return book;
}
const std::string& millionRows() {
  static const std::string book = testing::workbookOfEmptyRows(1000001);
  return book;
}
void BM_Padded_Raw(benchmark::State& state) {
  static const std::string plain = plainWorkbookOfSize(paddedWorkbook().size());
  readWorkbook(state, plain, false);
}
void BM_Padded_Ours(benchmark::State& state) { readWorkbook(state, paddedWorkbook(), false); }
void BM_Rows_Raw(benchmark::State& state) {
  static const std::string plain = plainWorkbookOfSize(millionRows().size());
  readWorkbook(state, plain, false);
}
void BM_Rows_Ours(benchmark::State& state) { readWorkbook(state, millionRows(), true); }

// Ratios of the whole route to its unavoidable core; the absolute figures (apply under 5 s
// for 5,000 employees) are read from the printed times. Each target is the measured ratio
// (export 4.6, preview 2.8, apply 3.3 at 5,000 employees) with about a third of headroom
// for a loaded machine, so a real regression misses it.
const bool kExportTarget = bench::ratioTarget("Export", 6.0);
const bool kPreviewTarget = bench::ratioTarget("Preview", 3.7);
const bool kApplyTarget = bench::ratioTarget("Apply", 4.4);
// The padded workbook inflates 30 MiB where the plain one of its zip size inflates a few
// hundred KiB; each byte is looked at a bounded number of times, so the ratio is that of
// the inflated sizes, not of the referring cells times the padding.
const bool kPaddedTarget = bench::ratioTarget("Padded", 60.0);
// The million rows inflate to 6 MB before the limit refuses them, where the plain workbook
// of their zip size inflates a tenth of that; their memory stays that of the plain one.
const bool kRowsTarget = bench::ratioTarget("Rows", 20.0);

BENCHMARK(BM_Export_Raw)->Name("Export/raw")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Export_HTTP)->Name("Export/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
// The preview's two sides are warmed alike before they are timed: the first runs of the
// raw side fault in the pages of its buffers, which the served side has long had.
BENCHMARK(BM_Preview_Raw)->Name("Preview/raw")->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(1.0);
BENCHMARK(BM_Preview_HTTP)->Name("Preview/ours")->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(1.0);
BENCHMARK(BM_Apply_Raw)->Name("Apply/raw")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Apply_HTTP)->Name("Apply/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Padded_Raw)->Name("Padded/raw")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Padded_Ours)->Name("Padded/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Rows_Raw)->Name("Rows/raw")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Rows_Ours)->Name("Rows/ours")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace mivak
