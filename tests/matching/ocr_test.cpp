// Image text recognition: the real engine on rendered names, the preparation
// against Pillow, and a fake engine for the failure rows.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "matching/fixtures.h"
#include "matching/readers/ocr.h"
#include "matching/text_read.h"
#include "support/support.h"

using namespace matching;
using testsupport::mfix;

namespace {

// Tests image reading from single preparation steps up to whole files. Grey conversion, contrast,
// resizing and sharpening are compared with Pillow pixel by pixel. Whole reads go through
// _smart_read_file_text, with fake engines that count, fail or delay recognitions and with
// Tesseract itself. A fake engine or factory stays installed until it is replaced, so a test that
// sets one must reset it to null before it ends. Reads that must stay within a memory bound run in
// child processes with a capped address space, which report through their exit status.
bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// Shared by the two recognition threads of a frame.
struct FakeEngine : OcrEngine {
  std::atomic<bool> version_ok = true;
  std::atomic<bool> runs_ok = true;
  // Guards psms and sizes, which both recognition threads append to. The tests touch these lists
  // directly only between reads.
  std::mutex m;
  std::vector<int> psms;
  std::vector<std::pair<int, int>> sizes;
  std::optional<std::string> version() override {
    if (!version_ok) return std::nullopt;
    return "5";
  }
  std::optional<std::string> recognise(const GreyImage& img, const std::string& langs, int psm) override {
    EXPECT_EQ(langs, "spa+eng");
    {
      std::lock_guard lk(m);
      psms.push_back(psm);
      sizes.emplace_back(img.width, img.height);
    }
    // The run is recorded before it can fail, so runs() counts attempts. Mode 11 always fails
    // here, which shows that a frame keeps the text of its other run.
    if (!runs_ok || psm == 11) return std::nullopt;
    return "  texto " + std::to_string(psm) + "\n ";
  }
  size_t runs(int psm) {
    std::lock_guard lk(m);
    return static_cast<size_t>(std::count(psms.begin(), psms.end(), psm));
  }
};

// Installs an engine for one scope. The destructor puts back null even when a failed ASSERT leaves
// the test early, so a fake does not reach the next test.
struct WithEngine {
  explicit WithEngine(std::shared_ptr<OcrEngine> e) { set_ocr_engine(std::move(e)); }
  ~WithEngine() { set_ocr_engine(nullptr); }
};

void expect_same(const std::vector<uint8_t>& ours, const nlohmann::json& theirs, const char* what) {
  ASSERT_EQ(ours.size(), theirs.size()) << what;
  for (size_t i = 0; i < ours.size(); ++i) ASSERT_EQ(int(ours[i]), theirs[i].get<int>()) << what << " pixel " << i;
}

}  // namespace

TEST(OcrPrepare, SizeRule) {
  // Widths below 1800 grow by the smaller of 3 and 1800/width, and both sides are cut to whole
  // numbers. 628x100 scales by about 2.866: the width falls just short of 1800 and becomes 1799,
  // and the height goes from 286.6 to 286. Wider images keep their size.
  struct {
    int w, h, nw, nh;
  } cases[] = {{600, 400, 1800, 1200}, {300, 200, 900, 600}, {2400, 100, 2400, 100},
               {1799, 10, 1800, 10},   {628, 100, 1799, 286}, {1, 1, 3, 3}};
  for (const auto& c : cases) EXPECT_EQ(prepared_size(c.w, c.h), std::make_pair(c.nw, c.nh)) << c.w << "x" << c.h;
}

TEST(OcrPrepare, StepsMatchPillow) {
  auto oracle = nlohmann::json::parse(testsupport::read_file(mfix("oracle.json")));
  for (const auto& c : oracle["prepare"]) {
    RgbImage rgb{c["w"], c["h"], {}};
    for (const auto& p : c["rgb"])
      for (int k = 0; k < 3; ++k) rgb.px.push_back(static_cast<uint8_t>(p[k].get<int>()));
    GreyImage g = to_grey(rgb);
    expect_same(g.px, c["grey"], "grey");
    // Works in place, so the resize below starts from the stretched pixels. Each step feeds the
    // next, so the first label to fail points to the step that differs.
    autocontrast(g);
    expect_same(g.px, c["auto"], "autocontrast");
    auto [nw, nh] = prepared_size(g.width, g.height);
    ASSERT_EQ(nw, c["nw"].get<int>());
    ASSERT_EQ(nh, c["nh"].get<int>());
    GreyImage big = resize_lanczos(g, nw, nh);
    expect_same(big.px, c["resized"], "lanczos");
    expect_same(sharpen(big).px, c["sharp"], "sharpen");
  }
}

// A long thin image has many inner pixels whose sum ends in a half: the
// reference rounds them to nearest.
TEST(OcrPrepare, SharpenExactOnAWideImage) {
  GreyImage g{1900, 20, {}};
  std::mt19937 rnd(31);
  for (int i = 0; i < g.width * g.height; ++i) g.px.push_back(static_cast<uint8_t>(rnd() % 256));
  testsupport::TempDir d;
  testsupport::write_file(d / "grey.raw", std::string(g.px.begin(), g.px.end()));
  // The weights add up to 16, the scale, so flat areas stay as they are. All are even, so halves
  // are common: a centre of 100 with seven neighbours of 100 and one of 96 sums to 3200 - 1592 =
  // 1608, and 1608/16 = 100.5.
  auto r = testsupport::python(
      "import sys\n"
      "from PIL import Image, ImageFilter\n"
      "im=Image.frombytes('L',(1900,20),open(sys.argv[1],'rb').read())\n"
      "k=ImageFilter.Kernel((3,3),[-2,-2,-2,-2,32,-2,-2,-2,-2],scale=16,offset=0)\n"
      "open(sys.argv[2],'wb').write(im.filter(k).tobytes())\n",
      {(d / "grey.raw").string(), (d / "sharp.raw").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string theirs = testsupport::read_file(d / "sharp.raw");
  const GreyImage ours = sharpen(g);
  ASSERT_EQ(theirs.size(), ours.px.size());
  size_t differing = 0;
  for (size_t i = 0; i < ours.px.size(); ++i) differing += ours.px[i] != uint8_t(theirs[i]);
  EXPECT_EQ(differing, 0u);
}

// A small file that declares 20,000 x 20,000 pixels: refused from its header,
// in a child process capped well below what decoding it would take.
TEST(OcrBomb, HugeCanvasRefusedBeforeDecoding) {
  testsupport::TempDir d;
  // The PNG is a complete 1-bit image: each row is a filter byte and 2,500 equal bytes, which
  // compress to very little. Its 400,000,000 pixels are more than twice Pillow's default limit of
  // 89,478,485, where opening raises an error instead of a warning.
  auto r = testsupport::python(
      "import struct,sys,zlib\n"
      "w=h=20000\n"
      "def chunk(t,b): return struct.pack('>I',len(b))+t+b+struct.pack('>I',zlib.crc32(t+b))\n"
      "c=zlib.compressobj(9); row=b'\\x00'+b'\\xff'*(w//8); data=b''.join(c.compress(row) for _ in range(h))+c.flush()\n"
      "open(sys.argv[1],'wb').write(b'\\x89PNG\\r\\n\\x1a\\n'+chunk(b'IHDR',struct.pack('>IIBBBBB',w,h,1,0,0,0,0))"
      "+chunk(b'IDAT',data)+chunk(b'IEND',b''))\n"
      "from PIL import Image\n"
      "try:\n"
      "    Image.open(sys.argv[1]); print('abierta')\n"
      "except Image.DecompressionBombError: print('rechazada')\n",
      {(d / "blanco.png").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "rechazada\n");  // the reference refuses it too
  // A TIFF whose second page declares the same canvas: every page is checked.
  r = testsupport::python(
      "import struct,sys\n"
      "def ifd(w,h,data_at,next_at):\n"
      "    e=[(256,4,w),(257,4,h),(258,3,1),(259,3,1),(262,3,0),(273,4,data_at),(277,3,1),(278,4,h),"
      "(279,4,(w+7)//8*h)]\n"
      "    return struct.pack('<H',len(e))+b''.join(struct.pack('<HHII',t,ty,1,v) for t,ty,v in e)"
      "+struct.pack('<I',next_at)\n"
      "size=2+9*12+4\n"
      "first=16; second=first+size\n"
      "out=b'II*\\x00'+struct.pack('<I',first)+b'\\x00'*8+ifd(8,8,8,second)+ifd(20000,20000,8,0)\n"
      "open(sys.argv[1],'wb').write(out)\n",
      {(d / "paginas.tif").string()});
  // In that file 8 header bytes and 8 of pixel data come first, so the directories stand at 16 and
  // 16 + 114 = 130. Only the second page is oversized, so checking the first alone would miss it.
  ASSERT_EQ(r.status, 0) << r.err;
  // A GIF (named .png) whose screen is 1 x 1 and whose frame is 12,471 x 14,351;
  // a TIFF whose last directory, 30,000 x 30,000, ends the file without the
  // offset of a next one. The reference refuses both.
  r = testsupport::python(
      "import struct,sys\n"
      "w,h=12471,14351\n"
      "gif=b'GIF89a'+struct.pack('<HHBBB',1,1,0,0,0)+b'\\x21\\xf9\\x04\\x00\\x00\\x00\\x00\\x00'"
      "+b'\\x2c'+struct.pack('<HHHHB',0,0,w,h,0x80)+b'\\x00\\x00\\x00\\xff\\xff\\xff'"
      "+b'\\x02\\x01\\x2c\\x00\\x3b'\n"
      "open(sys.argv[1],'wb').write(gif)\n"
      "def ifd(w,h,data_at):\n"
      "    e=[(256,4,w),(257,4,h),(258,3,1),(259,3,1),(262,3,0),(273,4,data_at),(277,3,1),(278,4,h),"
      "(279,4,8)]\n"
      "    return struct.pack('<H',len(e))+b''.join(struct.pack('<HHII',t,ty,1,v) for t,ty,v in e)\n"
      "first=16; second=first+2+9*12+4\n"
      "out=b'II*\\x00'+struct.pack('<I',first)+b'\\x00'*8+ifd(8,8,8)+struct.pack('<I',second)+ifd(30000,30000,8)\n"
      "open(sys.argv[2],'wb').write(out)\n"
      "from PIL import Image\n"
      "for f in sys.argv[1:]:\n"
      "    try:\n"
      "        im=Image.open(f)\n"
      "        for i in range(getattr(im,'n_frames',1)): im.seek(i); im.load()\n"
      "        print('abierta')\n"
      "    except Exception as e: print('rechazada')\n",
      {(d / "cuadro.png").string(), (d / "sin_fin.tif").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "rechazada\nrechazada\n");
  auto fake = std::make_shared<FakeEngine>();
  WithEngine use(fake);
  auto refused = [](const char* pixels) {
    return std::string("No se pudo realizar OCR en la imagen: la imagen tiene ") + pixels +
           " píxeles, más que el límite de 178956970; podría ser una bomba de descompresión.";
  };
  // The GIF frame is the closest case: 12,471 x 14,351 is 178,971,321 pixels, while 12,470 columns
  // would make exactly the limit of 178,956,970. The counts are those of the oversized page or
  // frame, not a sum over the file.
  const std::pair<const char*, std::string> cases[] = {{"blanco.png", refused("400000000")},
                                                       {"paginas.tif", refused("400000000")},
                                                       {"cuadro.png", refused("178971321")},
                                                       {"sin_fin.tif", refused("900000000")}};
  for (const auto& [name, message] : cases) {
    const fs::path p = d / name;
    const std::string& want = message;
    // The child compares the message itself and answers by exit status. It has 512 MB of address
    // space, while the 20,000 x 20,000 canvas as RGB would need 1.2 GB.
    EXPECT_EQ(testsupport::in_child([&] { return _smart_read_file_text(p).error == want ? 0 : 1; }, 60,
                                    512ull << 20).status,
              0)
        << name;
  }
  EXPECT_EQ(fake->runs(6), 0u);
}

TEST(OcrEngineFake, FailureRows) {
  auto fake = std::make_shared<FakeEngine>();
  WithEngine use(fake);
  fake->version_ok = false;
  // The engine is tested before the file is opened.
  EXPECT_EQ(_smart_read_file_text(mfix("broken.png")).error,
            "No se encontró el motor Tesseract OCR. Instálalo o inclúyelo en la distribución de Varlinde para "
            "procesar imágenes.");
  fake->version_ok = true;
  EXPECT_TRUE(_smart_read_file_text(mfix("broken.png")).error.starts_with("No se pudo realizar OCR en la imagen: "));
  // A failing run is skipped; the other still counts. Every page is recognised, 6 before 11.
  ReadResult r = _smart_read_file_text(mfix("three.tiff"));
  ASSERT_TRUE(r.ok) << r.error;
  // Each of the three pages adds its trimmed text on a line of its own; the failed mode 11 leaves
  // no blank line behind.
  EXPECT_EQ(r.text, "texto 6\ntexto 6\ntexto 6");
  EXPECT_EQ(fake->runs(6), 3u);
  EXPECT_EQ(fake->runs(11), 3u);
  EXPECT_EQ(fake->sizes.front(), std::make_pair(1800, 440));
  fake->psms.clear();
  r = _smart_read_file_text(mfix("anim.webp"));  // an animation, frame by frame
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(fake->runs(6), 3u);
  EXPECT_EQ(fake->runs(11), 3u);
  fake->runs_ok = false;
  // With every recognition failing, the read still succeeds and its text is empty, unlike the
  // missing engine above, which is an error.
  r = _smart_read_file_text(mfix("jose.png"));
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.text, "");
}

TEST(OcrTesseract, NamesPagesAndFormats) {
  for (const char* f : {"jose.png", "jose.webp", "jose_palette.bmp"}) {
    ReadResult r = _smart_read_file_text(mfix(f));
    ASSERT_TRUE(r.ok) << f << ": " << r.error;
    EXPECT_TRUE(has(r.text, "JOSÉ PÉREZ")) << f << ": " << r.text;
  }
  ReadResult r = _smart_read_file_text(mfix("three.tiff"));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_LT(r.text.find("PRIMERA"), r.text.find("SEGUNDA")) << r.text;
  EXPECT_LT(r.text.find("SEGUNDA"), r.text.find("TERCERA")) << r.text;
  EXPECT_EQ(_smart_read_file_text(mfix("blank.png")).text, "");
}

// Long scans and animations are read one frame at a time: a 130-page A4 TIFF
// and an 80-frame WebP animation both read under 256 MB.
TEST(OcrFrames, OneFrameAtATime) {
  testsupport::TempDir d;
  // Held all at once, the pages would take 130 x 2480 x 3508 = 1.13 billion bytes at one byte per
  // pixel, and the frames 80 x 1240 x 1754 x 3 = 522 million. Both exceed the 256 MB cap used
  // below.
  auto r = testsupport::python(
      "import sys\n"
      "from PIL import Image, ImageDraw\n"
      "pages=[]\n"
      "for i in range(130):\n"
      "    im=Image.new('1',(2480,3508),1); ImageDraw.Draw(im).text((200,200+i*20),'Pagina %d'%i,fill=0)\n"
      "    pages.append(im)\n"
      "pages[0].save(sys.argv[1],save_all=True,append_images=pages[1:],compression='group4')\n"
      "frames=[]\n"
      "for i in range(80):\n"
      "    im=Image.new('RGB',(1240,1754),'white'); ImageDraw.Draw(im).text((100,100+i*10),'Cuadro %d'%i,fill='black')\n"
      "    frames.append(im)\n"
      "frames[0].save(sys.argv[2],save_all=True,append_images=frames[1:],duration=100,quality=10)\n"
      "print(Image.open(sys.argv[1]).n_frames, Image.open(sys.argv[2]).n_frames)\n",
      {(d / "escaneo.tif").string(), (d / "animacion.webp").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.out, "130 80\n");  // as the reference counts them
  for (const auto& [name, frames] : {std::pair<const char*, size_t>{"escaneo.tif", 130}, {"animacion.webp", 80}}) {
    const fs::path p = d / name;
    const size_t want = frames;
    const auto child = testsupport::in_child(
        [&] {
          auto fake = std::make_shared<FakeEngine>();
          WithEngine use(fake);
          const ReadResult got = _smart_read_file_text(p);
          if (!got.ok) {
            std::fprintf(stderr, "%s: %s\n", p.c_str(), got.error.c_str());
            return 1;
          }
          // Exit codes tell the causes apart: 1 for a failed read, 2 for a wrong number of
          // recognitions. Both modes must have run on each frame.
          return fake->runs(6) == want && fake->runs(11) == want ? 0 : 2;
        },
        300, 256ull << 20);
    EXPECT_EQ(child.status, 0) << name;
  }
}

// The two recognitions of a frame run at once (the block run waits here for
// the sparse one to begin), and their texts are joined block first.
TEST(OcrEngineFake, TwoRecognitionsAtOnceInTheirOrder) {
  struct Meeting : OcrEngine {
    std::mutex m;
    std::condition_variable cv;
    bool sparse_begun = false;
    // Counts block runs that timed out. A reader that ran the two modes one after the other, block
    // first, would show up here instead of hanging the test.
    std::atomic<int> missed{0};
    std::optional<std::string> version() override { return "5"; }
    std::optional<std::string> recognise(const GreyImage&, const std::string&, int psm) override {
      // The wait below releases this mutex, which lets the sparse run enter and set the flag. If
      // the sparse run comes first, the flag is already set and the block run does not wait.
      std::unique_lock lk(m);
      if (psm == 11) {
        sparse_begun = true;
        cv.notify_all();
        return "disperso";
      }
      if (!cv.wait_for(lk, std::chrono::seconds(30), [&] { return sparse_begun; })) ++missed;
      // Cleared for the next frame; a flag left set would let later block runs pass without
      // meeting their sparse run.
      sparse_begun = false;
      return "bloque ";
    }
  };
  auto meeting = std::make_shared<Meeting>();
  WithEngine use(meeting);
  const ReadResult r = _smart_read_file_text(mfix("three.tiff"));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.text, "bloque\ndisperso\nbloque\ndisperso\nbloque\ndisperso");
  EXPECT_EQ(meeting->missed.load(), 0);
}

// Engines are made once per thread, not once per file; each new thread makes its own two.
TEST(OcrEngineFake, EnginesOncePerThread) {
  struct Plain : OcrEngine {
    std::optional<std::string> version() override { return "5"; }
    std::optional<std::string> recognise(const GreyImage&, const std::string&, int) override { return "x"; }
  };
  std::atomic<int> made{0};
  set_ocr_engine_factory([&] {
    ++made;
    return std::make_unique<Plain>();
  });
  for (const char* f : {"jose.png", "three.tiff", "anim.webp", "jose.png"})
    EXPECT_TRUE(_smart_read_file_text(mfix(f)).ok) << f;
  // Two engines, one for each recognition of a frame. Four reads, some with several frames and one
  // of a repeated file, add no more.
  EXPECT_EQ(made.load(), 2);
  std::thread([] { EXPECT_TRUE(_smart_read_file_text(mfix("jose.png")).ok); }).join();
  EXPECT_EQ(made.load(), 4);
  // The factory refers to the local counter, so it must be gone before that leaves scope. The
  // checks above are EXPECTs, which do not return early and skip this line.
  set_ocr_engine_factory(nullptr);
}

// Each recognition keeps to its own thread: Tesseract's OpenMP regions start
// no team (whose threads would stay alive afterwards).
TEST(OcrTesseract, OneThreadPerRecognition) {
  // Linux lists one directory here per live thread, so the count includes threads started by
  // libraries.
  auto threads = [] {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/task")) n += e.is_directory();
    return n;
  };
  const size_t before = threads();
  for (const char* f : {"jose.png", "three.tiff"}) {
    const ReadResult r = _smart_read_file_text(mfix(f));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_FALSE(r.text.empty()) << f;
  }
  // A joined thread can stay listed for a moment after pthread_join returns.
  for (int i = 0; i < 200 && threads() != before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // After at most 200 waits of 10 ms, about 2 seconds, the count must be back where it began; an
  // idle OpenMP team would keep it higher.
  EXPECT_EQ(threads(), before);
  using Levels = int (*)();
  // Looked up at run time among the loaded libraries, so the test itself need not be built with
  // OpenMP. The result is null if none of them has the function, hence the assertion before the
  // call.
  const auto levels = reinterpret_cast<Levels>(::dlsym(RTLD_DEFAULT, "omp_get_max_active_levels"));
  ASSERT_NE(levels, nullptr);  // the runtime Tesseract brings
  // With zero active levels allowed, a parallel region runs on the calling thread alone.
  EXPECT_EQ(levels(), 0);
}
