// Data-block files to access units that each carry one block of samples and the table event that
// makes a wavetable of it.
#include <cstdio>
#include <fstream>

#include "bitstream/tokens.h"
#include "encoder.h"
#include "util/format.h"

namespace {

// A 16-bit big-endian number; false at the end of the file.
bool read_be16(std::istream& in, int& v) {
  // Testing only the second byte is enough, since a stream that has ended on the first get()
  // returns end-of-file again. The cast restores the sign: bytes FF FE give 0xFFFE, which is -2.
  const int hi = in.get();
  const int lo = in.get();
  if (lo == std::char_traits<char>::eof()) return false;
  v = static_cast<std::int16_t>(static_cast<std::uint16_t>((hi << 8) | lo));
  return true;
}

constexpr int max_block = 32767;

}  // namespace

void stream_data_blocks(encoder_state& st, const std::string& base, double offset, double blockrate) {
  if (!(blockrate > 0)) {
    std::printf("The block rate must be greater than 0; data blocks not added.\n");
    leave_out(st, base);
    return;
  }
  if (const std::string why = symbol_refusal(st, {base}); !why.empty()) {
    std::printf("%s; data blocks not added.\n", why.c_str());
    leave_out(st, base);
    return;
  }
  const auto sym = static_cast<unsigned int>(find_or_add_symbol(st, base));
  int blocks = 0;
  for (int index = 0;; index++) {
    const std::string path = util::strformat("%s%d.dat", base.c_str(), index);
    std::ifstream in;
    if (index == 0) {
      // A base name without any file is a fault; after the first, the files end where one is missing.
      if (!open_source(st, path, in)) break;
    } else {
      in.open(path, std::ios::binary);
      if (!in.is_open()) break;
    }
    for (int k; read_be16(in, k);) {
      if (k <= 0 || k > max_block) {
        std::printf("Bad block size %d in '%s'; the rest of the file is skipped.\n", k & 0xFFFF, path.c_str());
        leave_out(st, path);
        break;
      }
      sa_sample sample;
      sample.name.sym = sym;
      sample.isamp.reserve(static_cast<std::size_t>(k));
      for (int v; static_cast<int>(sample.isamp.size()) < k && read_be16(in, v);) sample.isamp.push_back(v);
      if (static_cast<int>(sample.isamp.size()) < k) {
        std::printf("'%s' ends inside a block; that block is dropped.\n", path.c_str());
        leave_out(st, path);
        break;
      }

      sa_access_unit au;
      const double t = blocks / blockrate + offset - 0.001;
      au.time = static_cast<float>(t < 0 ? 0 : t);
      sa_au_event samp;
      samp.kind = sa_au_event::SAMPLE;
      samp.sample = std::move(sample);
      sa_au_event table;
      table.kind = sa_au_event::SCORE;
      sa_score_line& line = table.score;
      line.has_time = true;
      line.time = au.time;
      line.kind = sa_score_line::TABLE;
      line.table.tname.sym = sym;
      line.table.tgen = sa_token_value("sample");
      line.table.refers_to_sample = true;
      line.table.sample.sym = sym;
      line.table.pf = {static_cast<float>(k), static_cast<float>(sym)};
      au.events.push_back(std::move(samp));
      au.events.push_back(std::move(table));
      st.queue.push(std::move(au));
      blocks++;
    }
  }
  std::printf("\nRead %d block(s).\n", blocks);
}
