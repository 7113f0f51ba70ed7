// An SA bitstream through the readers the decoder unpacks it with: the configuration header (every
// chunk kind) and then access units until the stream ends, with the symbol and token texts looked up
// the way the unpacked orchestra and score would use them. A stream whose header holds an orchestra
// is then played by the decoder for a few control periods (unpacked into a private directory, its
// access units delivered as the run goes).
#include <cstdint>
#include <filesystem>
#include <string>

#include "bitstream/bitstream.h"
#include "bitstream/elements.h"
#include "bitstream/tokens.h"
#include "fuzz_support.h"
#include "render_harness.h"
#include "util/fatal.h"

namespace {

// The texts an orchestra chunk would be written back with.
void token_texts(const sa_config& cfg) {
  const sa_symbol_table* table = cfg.symbol_table.get();
  for (const sa_orc_file& orc : cfg.orc_files)
    for (const sa_orc_token& t : orc.tokens) {
      if (t.token == sa_tok::symbol)
        (void)is_plain_identifier(sa_symbol_text(table, t.sym.sym));
      else if (const char* text = sa_token_text(t.token))
        (void)sa_token_value(text);
    }
}

// The directory the decoder unpacks into, emptied before each run and removed at exit.
class scratch_dir {
 public:
  scratch_dir() : path_(fuzz::scratch_path("unpacked")) {}
  ~scratch_dir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& fresh() const {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    std::filesystem::create_directory(path_, ec);
    return path_;
  }

 private:
  std::string path_;
};

void play(const std::string& stream) {
  static const scratch_dir dir;
  cmd_line cmd;
  cmd.bit_file = stream;
  cmd.temp_dir = dir.fresh();
  fuzz::render(cmd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quiet_stdout();
  static const fuzz::scratch_file f("stream.mp4sa");
  f.write(data, size);
  bool has_orchestra = false;
  try {
    Bitstream bs(f.path(), BS_READ);
    sa_config cfg;
    int chunks = 0;
    cfg.on_chunk = [&chunks](int, const sa_element&) { chunks++; };
    cfg.get(bs);
    has_orchestra = !cfg.orc_files.empty();
    token_texts(cfg);
    // A unit ends the reading when it is cut short; a stream of empty units (33 bits each) is
    // bounded by the input's length, so this loop ends.
    for (;;) {
      sa_access_unit au;
      if (au.get(bs) < 0 || au.end) break;
      for (const sa_au_event& e : au.events)
        if (e.kind == sa_au_event::SCORE && e.score.kind == sa_score_line::INSTR)
          (void)sa_symbol_text(cfg.symbol_table.get(), e.score.inst.iname.sym);
    }
  } catch (const util::exit_status&) {
  }
  if (has_orchestra) play(f.path());
  return 0;
}
