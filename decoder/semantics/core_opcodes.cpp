/*
 * Holds the signature table of the built-in opcodes and turns it into declarations the checker can
 * use like those of the orchestra. Lookups by name scan the constant table and hand back a pointer
 * into it, or a repeat type taken from the row found. Declaring walks the same rows and builds a
 * parameter list, an opcode declaration and a global symbol for each, all made through the
 * caller's arena. Both paths are bounded by the row count, which leaves out the end marker, so
 * that row is neither found nor declared.
 */
#include "semantics/core_opcodes.h"

#include "semantics/symbols.h"

namespace {

// Shorthands for the table: the types, optional (negated) types, and an empty slot.
constexpr int I = IVAR, K = KSIG, A = ASIG, X = XSIG, T = TABLE;
// The sign carries the optional mark: the row of oscil, {T, X, oI}, needs a table and a signal and
// may take a third, init-rate argument. This works only while the type codes are positive and none
// of these four is 1, since its negation would then equal the empty slot and cut the parameter
// list short.
constexpr int oI = -IVAR, oK = -KSIG, oX = -XSIG, oT = -TABLE;
// Fills the slots after the last parameter. The first one ends the list, so a parameter placed
// after an empty slot would never be declared; a row of seven empty slots, such as gettune, gives
// an opcode without parameters.
constexpr int _ = -1;
// One bit each, joined with | in the last column: cpspch has tune_r | steady, 16 + 128 = 144, and
// delay has steady | line, 128 + 256 = 384. A row with 0, such as port, touches nothing shared but
// makes no promise about when it may fail, so leaving out steady is the cautious choice for a new
// row.
constexpr unsigned rnd = touch_random, tw = touch_table_write, tempo_r = touch_tempo_read,
                   tempo_w = touch_tempo_write, tune_r = touch_tune_read, tune_w = touch_tune_write,
                   dump = touch_dump, steady = touch_steady, line = touch_line;
// The kind is set apart from the parameter types and need not match them: kline is a kop although
// its arguments are all I, and upsamp is an aop that takes a K.
constexpr int op = OPCODE, iop = IOPCODE, kop = KOPCODE, aop = AOPCODE, sop = SPECIALOP;

}  // namespace

// ORDER CORE_OPCODES: the library binds its implementations to these rows.
const core_opcode_entry core_opcodes[] = {
    {"int", op, {X, _, _, _, _, _, _}, -1, false, steady},
    {"frac", op, {X, _, _, _, _, _, _}, -1, false, steady},
    {"dbamp", op, {X, _, _, _, _, _, _}, -1, false, steady},
    {"ampdb", op, {X, _, _, _, _, _, _}, -1, false, steady},
    {"abs", op, {X, _, _, _, _, _, _}, -1, false, steady},
    {"sgn", op, {X, _, _, _, _, _, _}, -1, false, steady},
    {"exp", op, {X, _, _, _, _, _, _}, -1, false, steady},
    {"log", op, {X, _, _, _, _, _, _}, -1, false, steady},
    {"sqrt", op, {X, _, _, _, _, _, _}, -1, false, steady},
    {"sin", op, {X, _, _, _, _, _, _}, -1, false, steady},
    {"cos", op, {X, _, _, _, _, _, _}, -1, false, steady},
    {"atan", op, {X, _, _, _, _, _, _}, -1, false, steady},
    {"pow", op, {X, X, _, _, _, _, _}, -1, false, steady},
    {"log10", op, {X, _, _, _, _, _, _}, -1, false, steady},
    {"asin", op, {X, _, _, _, _, _, _}, -1, false, steady},
    {"acos", op, {X, _, _, _, _, _, _}, -1, false, steady},
    {"floor", op, {X, _, _, _, _, _, _}, -1, false, steady},
    {"ceil", op, {X, _, _, _, _, _, _}, -1, false, steady},
    {"min", op, {X, _, _, _, _, _, _}, X, false, steady},
    {"max", op, {X, _, _, _, _, _, _}, X, false, steady},
    {"gettune", op, {_, _, _, _, _, _, _}, -1, false, tune_r | steady},
    {"settune", op, {X, _, _, _, _, _, _}, -1, false, tune_w},
    {"pchoct", op, {X, _, _, _, _, _, _}, -1, false, steady},
    {"octpch", op, {X, _, _, _, _, _, _}, -1, false, steady},
    {"cpspch", op, {X, _, _, _, _, _, _}, -1, false, tune_r | steady},
    {"pchcps", op, {X, _, _, _, _, _, _}, -1, false, tune_r | steady},
    {"cpsoct", op, {X, _, _, _, _, _, _}, -1, false, tune_r | steady},
    {"octcps", op, {X, _, _, _, _, _, _}, -1, false, tune_r | steady},
    {"pchmidi", op, {X, _, _, _, _, _, _}, -1, false, steady},
    {"midipch", op, {X, _, _, _, _, _, _}, -1, false, steady},
    {"octmidi", op, {X, _, _, _, _, _, _}, -1, false, steady},
    {"midioct", op, {X, _, _, _, _, _, _}, -1, false, steady},
    {"cpsmidi", op, {X, _, _, _, _, _, _}, -1, false, tune_r | steady},
    {"midicps", op, {X, _, _, _, _, _, _}, -1, false, tune_r | steady},
    {"ftlen", op, {T, _, _, _, _, _, _}, -1, false, steady},
    {"ftloop", op, {T, _, _, _, _, _, _}, -1, false, steady},
    {"ftloopend", op, {T, _, _, _, _, _, _}, -1, false, steady},
    {"ftsr", op, {T, _, _, _, _, _, _}, -1, false, steady},
    {"ftbasecps", op, {T, _, _, _, _, _, _}, -1, false, steady},
    {"ftsetend", kop, {T, K, _, _, _, _, _}, -1, false, tw},
    {"ftsetbase", kop, {T, K, _, _, _, _, _}, -1, false, tw},
    {"ftsetsr", kop, {T, K, _, _, _, _, _}, -1, false, tw},
    {"ftsetloop", kop, {T, K, _, _, _, _, _}, -1, false, tw},
    {"tableread", op, {T, X, _, _, _, _, _}, -1, false, 0},
    {"tablewrite", op, {T, X, X, _, _, _, _}, -1, false, tw},
    {"oscil", aop, {T, X, oI, _, _, _, _}, -1, true, steady},
    {"loscil", aop, {T, X, oI, oI, oI, _, _}, -1, true, steady},
    {"doscil", aop, {T, _, _, _, _, _, _}, -1, true, steady},
    {"koscil", kop, {T, K, oI, _, _, _, _}, -1, true, steady},
    {"kline", kop, {I, I, I, _, _, _, _}, I, true, 0},
    {"aline", aop, {I, I, I, _, _, _, _}, I, true, 0},
    {"kexpon", kop, {I, I, I, _, _, _, _}, I, true, 0},
    {"aexpon", aop, {I, I, I, _, _, _, _}, I, true, 0},
    {"kphasor", kop, {K, _, _, _, _, _, _}, -1, true, steady},
    {"aphasor", aop, {X, _, _, _, _, _, _}, -1, true, steady},
    {"pluck", aop, {A, I, T, K, K, _, _}, -1, true, steady},
    {"buzz", aop, {X, K, K, K, _, _, _}, -1, true, steady},
    {"grain", aop, {T, T, K, K, K, K, K}, K, true, steady},
    {"irand", iop, {I, _, _, _, _, _, _}, -1, true, rnd | steady},
    {"krand", kop, {K, _, _, _, _, _, _}, -1, true, rnd | steady},
    {"arand", aop, {A, _, _, _, _, _, _}, -1, true, rnd | steady},
    {"ilinrand", iop, {I, I, _, _, _, _, _}, -1, true, rnd | steady},
    {"klinrand", kop, {K, K, _, _, _, _, _}, -1, true, rnd | steady},
    {"alinrand", aop, {A, A, _, _, _, _, _}, -1, true, rnd | steady},
    {"iexprand", iop, {I, _, _, _, _, _, _}, -1, true, rnd | steady},
    {"kexprand", kop, {K, _, _, _, _, _, _}, -1, true, rnd | steady},
    {"aexprand", aop, {A, _, _, _, _, _, _}, -1, true, rnd | steady},
    {"kpoissonrand", kop, {K, _, _, _, _, _, _}, -1, true, rnd | steady},
    {"apoissonrand", aop, {A, _, _, _, _, _, _}, -1, true, rnd | steady},
    {"igaussrand", iop, {I, I, _, _, _, _, _}, -1, true, rnd | steady},
    {"kgaussrand", kop, {K, K, _, _, _, _, _}, -1, true, rnd | steady},
    {"agaussrand", aop, {A, A, _, _, _, _, _}, -1, true, rnd | steady},
    {"port", kop, {K, K, _, _, _, _, _}, -1, true, 0},
    {"hipass", aop, {A, K, _, _, _, _, _}, -1, true, steady},
    {"lopass", aop, {A, K, _, _, _, _, _}, -1, true, steady},
    {"bandpass", aop, {A, K, K, _, _, _, _}, -1, true, steady},
    {"bandstop", aop, {A, K, K, _, _, _, _}, -1, true, steady},
    {"fft", sop, {A, T, T, oI, oI, oI, oT}, -1, true, 0},
    {"ifft", aop, {T, T, oI, oI, oI, oT, _}, -1, true, 0},
    {"rms", sop, {A, oI, _, _, _, _, _}, -1, true, 0},
    {"gain", aop, {A, K, oI, _, _, _, _}, -1, true, steady},
    {"balance", aop, {A, A, oI, _, _, _, _}, -1, true, steady},
    {"compressor", aop, {A, A, K, K, K, K, K}, K, true, steady},
    {"sblock", sop, {A, T, _, _, _, _, _}, -1, true, 0},
    {"decimate", sop, {A, _, _, _, _, _, _}, -1, true, 0},
    {"upsamp", aop, {K, _, _, _, _, _, _}, -1, true, steady},
    {"downsamp", sop, {A, _, _, _, _, _, _}, -1, true, 0},
    {"samphold", op, {X, K, _, _, _, _, _}, -1, true, steady},
    {"delay", aop, {A, I, _, _, _, _, _}, -1, true, steady | line},
    {"delay1", aop, {A, _, _, _, _, _, _}, -1, true, steady},
    {"biquad", aop, {A, I, I, I, I, I, _}, -1, true, steady},
    {"fir", aop, {A, K, _, _, _, _, _}, K, true, steady},
    {"firt", aop, {A, T, oK, _, _, _, _}, -1, true, 0},
    {"iir", aop, {A, K, _, _, _, _, _}, K, true, steady},
    {"iirt", aop, {A, T, T, oK, _, _, _}, -1, true, 0},
    {"fracdelay", aop, {K, oX, oX, _, _, _, _}, -1, true, 0},
    {"comb", aop, {A, I, I, _, _, _, _}, -1, true, steady | line},
    {"allpass", aop, {A, I, I, _, _, _, _}, -1, true, steady | line},
    {"chorus", aop, {A, K, K, _, _, _, _}, -1, true, steady},
    {"flange", aop, {A, K, K, _, _, _, _}, -1, true, steady},
    {"reverb", aop, {A, I, _, _, _, _, _}, I, true, steady},
    {"gettempo", op, {_, _, _, _, _, _, _}, -1, false, tempo_r | steady},
    {"settempo", kop, {K, _, _, _, _, _, _}, -1, false, tempo_w},
    {"kdump", kop, {K, _, _, _, _, _, _}, K, true, dump},
    {"idump", iop, {I, _, _, _, _, _, _}, I, true, dump},
    {"adump", aop, {A, _, _, _, _, _, _}, A, true, dump},
    {"**END", -1, {_, _, _, _, _, _, _}, -1, false, 0},
};

// The subtraction drops exactly one row, so "**END" has to stay the last one: a row added after it
// would be left out of the count while the marker itself became an opcode.
const int core_opcode_count = static_cast<int>(sizeof core_opcodes / sizeof core_opcodes[0]) - 1;

// Compares the text of the names, case included, and returns the first match. The pointer leads
// into the constant table, so it stays valid for the whole run and the caller frees nothing.
const core_opcode_entry* core_opcode_find(const std::string& name) {
  for (int i = 0; i < core_opcode_count; i++)
    if (name == core_opcodes[i].name) return &core_opcodes[i];
  return nullptr;
}

// Keeps two negative answers apart: sin gives -1, a core opcode that takes no further arguments,
// while an unknown name gives 0. For min the result is XSIG and for grain KSIG, so a caller must
// test for both 0 and -1 before using it as a type.
int core_opcode_repeat_type(const std::string& name) {
  const core_opcode_entry* e = core_opcode_find(name);
  return e ? e->repeat : 0;
}

// Expects a table in which these names are not yet taken; check_orchestra calls it right after
// making the global one. Only the name, kind and parameter types go into the declaration. The
// repeat type, the state flag and the touches stay in the row, where core_opcode_find reaches
// them.
void declare_core_opcodes(tree_arena& a, symtable* global_table) {
  for (int i = 0; i < core_opcode_count; i++) {
    const core_opcode_entry& row = core_opcodes[i];
    param_list* params = a.make<param_list>();
    for (int slot : row.params) {
      // For pow, {X, X, _, ...}, this stops at the third slot with two parameters made. A row that
      // fills all seven slots, such as fft, ends with the loop instead.
      if (slot == -1) break;
      param_decl* p = a.make<param_decl>();
      // Copied with its sign, so an optional parameter keeps a negative type in the declaration
      // and whoever reads it has to allow for that.
      p->type = slot;
      p->name = a.make<name_item>();
      p->name->name = "<builtin>";
      params->add(p);
    }
    opcode_decl* d = a.make<opcode_decl>();
    d->optype = row.kind;
    d->name = row.name;
    d->params = params;
    // The symbol and the declaration get the same kind, which is what check_orchestra compares
    // when an opcode of the orchestra has the same name.
    symbol* s = add_symbol(a, global_table, row.name, row.kind);
    // Set without a test for an earlier owner, so names must be unique in the table: of two rows
    // with one name, the later declaration would win here while core_opcode_find returned the
    // earlier row.
    s->opcode = d;
  }
}
