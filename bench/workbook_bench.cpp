// The employee workbook with 5,000 employees: export, import preview and import apply,
// each answered through HTTP, beside a baseline of the unavoidable work in the same run:
//   Export/raw   the export statement stepped raw over SQLite;
//   Preview/raw  the worksheet member inflated and parsed by the XML reader;
//   Apply/raw    5,000 updates of a prepared statement in one raw transaction.
// Each figure also reports the process's peak resident memory (the high-water mark is
// reset before each benchmark where the kernel allows) and the resident size at its start.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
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

void httpCall(benchmark::State& state, const std::string& path, bool post) {
  Fixture& f = fixture();
  bench::resetPeakMemory();
  const double before = bench::statusMB("VmRSS:");
  std::size_t size = 0;
  for (auto _ : state) {
    auto r = post ? f.srv->post(path, {{"file_base64", f.workbookBase64}}, f.token) : f.srv->get(path, f.token);
    if (r.status != 200) return state.SkipWithError(("status " + std::to_string(r.status) + " " + r.body).c_str());
    size = r.body.size();
    benchmark::DoNotOptimize(r.body.data());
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
void BM_Export_HTTP(benchmark::State& state) { httpCall(state, "/api/employees/export?mode=base64", false); }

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
void BM_Preview_HTTP(benchmark::State& state) { httpCall(state, "/api/employees/import-preview", true); }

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
void BM_Apply_HTTP(benchmark::State& state) { httpCall(state, "/api/employees/import-apply", true); }

// Ratios of the whole route to its unavoidable core; the absolute figures (apply under 5 s
// for 5,000 employees) are read from the printed times.
const bool kExportTarget = bench::ratioTarget("Export", 40.0);
const bool kPreviewTarget = bench::ratioTarget("Preview", 10.0);
const bool kApplyTarget = bench::ratioTarget("Apply", 10.0);

BENCHMARK(BM_Export_Raw)->Name("Export/raw")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Export_HTTP)->Name("Export/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Preview_Raw)->Name("Preview/raw")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Preview_HTTP)->Name("Preview/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Apply_Raw)->Name("Apply/raw")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Apply_HTTP)->Name("Apply/ours")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace mivak
