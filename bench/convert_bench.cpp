// The converter alone: bytes per second of convert_piece, convert_width and
// transform_piece over realistic lines, one call per line (as a filter that
// reads lines would call it) and one call per block of whole lines (as
// filter_stream calls it).  Input bytes count as processed.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kwz/convert.h"

namespace {

// Japanese prose: kanji, hiragana, katakana and punctuation, few ASCII bytes.
const char* const PROSE[] = {
    "この文書は、ファイルの内容を標準出力へ書き出すプログラムについて説明する。",
    "オプションを指定しない場合は、標準入力から読み込んだデータをそのまま出力する。",
    "漢字とひらがな、カタカナが混じった文章では、全角文字が大部分を占める。",
    "設定は「ファイル」ではなく、コマンドラインの引数だけで決まる（例：－ｅ）。",
    "エラーが発生したときは、メッセージを表示して終了ステータス１を返す。",
    "バックスラッシュ（￥）を含む行や、ソースコードの表示に注意すること。",
    "ＡＢＣ順に並べた一覧表を、月曜日までに担当者へ送ってください。",
};

// Source code: mostly ASCII, a few Japanese comments and strings.
const char* const CODE[] = {
    "#include <stdio.h>",
    "static const char* const usage = \"usage: tool [-v] [-o file] file...\";",
    "int main(int argc, char** argv) {",
    "    for (int i = 1; i < argc; ++i) {  // 引数を順に調べる",
    "        if (argv[i][0] == '-' && argv[i][1] == 'v') verbose = 1;",
    "        else if (!open_input(argv[i])) {",
    "            printf(\"%s: ファイルを開けません\\n\", argv[i]);",
    "            return 2;",
    "        }",
    "    }",
    "    total += count_lines(buf, n);  /* 行数を数える */",
    "    return 0;",
    "}",
};

// Half-width katakana with marks and punctuation, some ASCII.
const char* const HALF_KANA[] = {
    "ｶﾀｶﾅﾃﾞｶｲﾃｱﾙﾌﾞﾝｼｮｳﾊ､ﾊﾝｶｸﾓｼﾞﾃﾞｽ｡",
    "ﾃﾞｰﾀﾍﾞｰｽﾉﾊﾞｯｸｱｯﾌﾟｦ ｼﾞｯｺｳｼﾏｽ｡ (ID: 0042)",
    "｢ｺﾝﾋﾟｭｰﾀｰ｣ﾄ ｢ﾌﾟﾘﾝﾀｰ｣ﾉ ｾｯﾃｲ･ｶｸﾆﾝ",
    "ｳﾞｧｲｵﾘﾝﾉ ｵﾝｶﾞｸｶｲﾊ ｺﾞｺﾞ7ｼﾞｶﾗ ﾎｰﾙﾃﾞ ﾋﾗｶﾚﾏｽ｡",
};

std::string to_sjis(const std::string& utf8) {
  iconv_t cd = iconv_open("CP932", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    std::perror("iconv_open");
    std::exit(1);
  }
  std::string out(utf8.size() * 2 + 16, '\0');
  char* in = const_cast<char*>(utf8.data());
  std::size_t in_left = utf8.size();
  char* o = &out[0];
  std::size_t out_left = out.size();
  if (iconv(cd, &in, &in_left, &o, &out_left) == static_cast<std::size_t>(-1)) {
    std::perror("iconv");
    std::exit(1);
  }
  iconv_close(cd);
  out.resize(out.size() - out_left);
  return out;
}

// About 64 KiB of whole lines in Shift JIS, each ending in 0x0A, and where
// each line starts.
struct Text {
  std::string bytes;
  std::vector<std::size_t> starts;  // one past the end is the last entry
};

template <std::size_t N>
Text make_text(const char* const (&lines)[N]) {
  std::vector<std::string> sj;
  for (const char* l : lines) sj.push_back(to_sjis(l) + "\n");
  Text t;
  for (std::size_t i = 0; t.bytes.size() < 64 * 1024; ++i) {
    t.starts.push_back(t.bytes.size());
    t.bytes += sj[i % N];
  }
  t.starts.push_back(t.bytes.size());
  return t;
}

// The first 256 KiB of whole lines of a corpus file of bench/run.py (CR LF
// line ends, as read), when there is one.
Text corpus_text(const char* name) {
  Text t;
  const std::string path = std::string(KWZ_BENCH_CORPUS) + "/" + name;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    std::vector<char> buf(256 * 1024);
    buf.resize(std::fread(buf.data(), 1, buf.size(), f));
    std::fclose(f);
    std::size_t start = 0;
    for (std::size_t i = 0; i < buf.size(); ++i) {
      if (buf[i] != '\n') continue;
      t.starts.push_back(start);
      start = i + 1;
    }
    t.bytes.assign(buf.data(), start);
    t.starts.push_back(start);
  }
  return t;
}

const Text& text(int which) {
  static const Text prose = make_text(PROSE);
  static const Text code = make_text(CODE);
  static const Text kana = make_text(HALF_KANA);
  static const Text jp = corpus_text("jp.txt");
  static const Text hw = corpus_text("hw.txt");
  const Text* const all[] = {&prose, &code, &kana, &jp, &hw};
  return *all[which];
}

const char* const TEXT_NAMES[] = {"prose", "code", "halfkana", "jp", "hw"};
constexpr int TEXTS = 5;

unsigned char out_buf[2 * 256 * 1024 + 1];

// One convert_piece call per line.
void bm_piece_lines(benchmark::State& state, int which, kwz::WidthFlags flags) {
  const Text& t = text(which);
  const auto* in = reinterpret_cast<const unsigned char*>(t.bytes.data());
  for (auto _ : state) {
    for (std::size_t i = 0; i + 1 < t.starts.size(); ++i) {
      std::uint8_t prev = kwz::CLS_SINGLE;
      const kwz::PieceResult r = kwz::convert_piece(
          out_buf, in + t.starts[i], t.starts[i + 1] - t.starts[i], flags, &prev, true);
      benchmark::DoNotOptimize(r);
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.bytes.size()));
}

// One convert_piece call for the whole block of lines.
void bm_piece_block(benchmark::State& state, int which, kwz::WidthFlags flags) {
  const Text& t = text(which);
  const auto* in = reinterpret_cast<const unsigned char*>(t.bytes.data());
  for (auto _ : state) {
    std::uint8_t prev = kwz::CLS_SINGLE;
    const kwz::PieceResult r = kwz::convert_piece(out_buf, in, t.bytes.size(), flags, &prev, true);
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.bytes.size()));
}

// convert_width on NUL-terminated lines.
void bm_width_lines(benchmark::State& state, int which, kwz::WidthFlags flags) {
  const Text& t = text(which);
  // The lines, each NUL-terminated.
  std::string z;
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i + 1 < t.starts.size(); ++i) {
    starts.push_back(z.size());
    z.append(t.bytes, t.starts[i], t.starts[i + 1] - t.starts[i]);
    z.push_back('\0');
  }
  const auto* in = reinterpret_cast<const unsigned char*>(z.data());
  for (auto _ : state) {
    for (std::size_t s : starts)
      benchmark::DoNotOptimize(kwz::convert_width(out_buf, in + s, flags));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.bytes.size()));
}

// transform_piece over a block of lines (rewritten in place, so each round
// works on a fresh copy).
void bm_transform_block(benchmark::State& state, int which, kwz::TransformFlags flags) {
  const Text& t = text(which);
  for (auto _ : state) {
    std::memcpy(out_buf, t.bytes.data(), t.bytes.size());
    benchmark::DoNotOptimize(kwz::transform_piece(out_buf, t.bytes.size(), flags));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.bytes.size()));
}

struct Named {
  const char* name;
  std::uint16_t flags;
};

const Named WIDTH[] = {
    {"none", 0},
    {"-e", kwz::FULL_DEFAULT},
    {"-j", kwz::HALF_DEFAULT},
    {"-e-j", kwz::FULL_DEFAULT | kwz::HALF_DEFAULT},
    {"-ekn", kwz::FULL_KATAKANA | kwz::FULL_KANA_SYMBOLS},
    {"-eh", kwz::FULL_HIRAGANA},
    {"-jh", kwz::HALF_HIRAGANA},
    {"-jpdakn", kwz::HALF_DEFAULT | kwz::HALF_KANA_SYMBOLS},
};

const Named TRANSFORM[] = {
    {"-jt", kwz::HIRA_TO_KATA},
    {"-jr", kwz::KATA_TO_HIRA},
    {"-u-ju", kwz::UPPER_HALF | kwz::UPPER_FULL},
};

// Each benchmark at one kernel level, forced for its run.
template <class Flags>
void at_level(kwz::SimdLevel level, const std::string& name,
              void (*bm)(benchmark::State&, int, Flags), int which, Flags flags) {
  benchmark::RegisterBenchmark((std::string(kwz::simd_level_name(level)) + "/" + name).c_str(),
                               [=](benchmark::State& state) {
                                 if (!kwz::force_simd_level(level)) {
                                   state.SkipWithError("this processor lacks the level");
                                   return;
                                 }
                                 bm(state, which, flags);
                               });
}

}  // namespace

int main(int argc, char** argv) {
  for (kwz::SimdLevel level : {kwz::SIMD_PLAIN, kwz::SIMD_SSE2, kwz::SIMD_AVX2, kwz::SIMD_NEON}) {
    if (!kwz::simd_level_supported(level)) continue;
    for (int which = 0; which < TEXTS; ++which) {
      if (text(which).bytes.empty()) continue;
      const std::string t = TEXT_NAMES[which];
      for (const Named& w : WIDTH) {
        at_level<kwz::WidthFlags>(level, "convert_piece/lines/" + t + "/" + w.name, bm_piece_lines,
                                  which, w.flags);
        at_level<kwz::WidthFlags>(level, "convert_piece/block/" + t + "/" + w.name, bm_piece_block,
                                  which, w.flags);
        at_level<kwz::WidthFlags>(level, "convert_width/lines/" + t + "/" + w.name, bm_width_lines,
                                  which, w.flags);
      }
      for (const Named& f : TRANSFORM)
        at_level<kwz::TransformFlags>(level, "transform_piece/block/" + t + "/" + f.name,
                                      bm_transform_block, which, f.flags);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
