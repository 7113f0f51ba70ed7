#include "semantics/core_opcodes.h"

#include "semantics/symbols.h"

namespace {

// Shorthands for the table: the types, optional (negated) types, and an empty slot.
constexpr int I = IVAR, K = KSIG, A = ASIG, X = XSIG, T = TABLE;
constexpr int oI = -IVAR, oK = -KSIG, oX = -XSIG, oT = -TABLE;
constexpr int _ = -1;
constexpr int op = OPCODE, iop = IOPCODE, kop = KOPCODE, aop = AOPCODE, sop = SPECIALOP;

}  // namespace

// ORDER CORE_OPCODES: the library binds its implementations to these rows.
const core_opcode_entry core_opcodes[] = {
    {"int", op, {X, _, _, _, _, _, _}, -1, false},
    {"frac", op, {X, _, _, _, _, _, _}, -1, false},
    {"dbamp", op, {X, _, _, _, _, _, _}, -1, false},
    {"ampdb", op, {X, _, _, _, _, _, _}, -1, false},
    {"abs", op, {X, _, _, _, _, _, _}, -1, false},
    {"sgn", op, {X, _, _, _, _, _, _}, -1, false},
    {"exp", op, {X, _, _, _, _, _, _}, -1, false},
    {"log", op, {X, _, _, _, _, _, _}, -1, false},
    {"sqrt", op, {X, _, _, _, _, _, _}, -1, false},
    {"sin", op, {X, _, _, _, _, _, _}, -1, false},
    {"cos", op, {X, _, _, _, _, _, _}, -1, false},
    {"atan", op, {X, _, _, _, _, _, _}, -1, false},
    {"pow", op, {X, X, _, _, _, _, _}, -1, false},
    {"log10", op, {X, _, _, _, _, _, _}, -1, false},
    {"asin", op, {X, _, _, _, _, _, _}, -1, false},
    {"acos", op, {X, _, _, _, _, _, _}, -1, false},
    {"floor", op, {X, _, _, _, _, _, _}, -1, false},
    {"ceil", op, {X, _, _, _, _, _, _}, -1, false},
    {"min", op, {X, _, _, _, _, _, _}, X, false},
    {"max", op, {X, _, _, _, _, _, _}, X, false},
    {"gettune", op, {_, _, _, _, _, _, _}, -1, false},
    {"settune", op, {X, _, _, _, _, _, _}, -1, false},
    {"pchoct", op, {X, _, _, _, _, _, _}, -1, false},
    {"octpch", op, {X, _, _, _, _, _, _}, -1, false},
    {"cpspch", op, {X, _, _, _, _, _, _}, -1, false},
    {"pchcps", op, {X, _, _, _, _, _, _}, -1, false},
    {"cpsoct", op, {X, _, _, _, _, _, _}, -1, false},
    {"octcps", op, {X, _, _, _, _, _, _}, -1, false},
    {"pchmidi", op, {X, _, _, _, _, _, _}, -1, false},
    {"midipch", op, {X, _, _, _, _, _, _}, -1, false},
    {"octmidi", op, {X, _, _, _, _, _, _}, -1, false},
    {"midioct", op, {X, _, _, _, _, _, _}, -1, false},
    {"cpsmidi", op, {X, _, _, _, _, _, _}, -1, false},
    {"midicps", op, {X, _, _, _, _, _, _}, -1, false},
    {"ftlen", op, {T, _, _, _, _, _, _}, -1, false},
    {"ftloop", op, {T, _, _, _, _, _, _}, -1, false},
    {"ftloopend", op, {T, _, _, _, _, _, _}, -1, false},
    {"ftsr", op, {T, _, _, _, _, _, _}, -1, false},
    {"ftbasecps", op, {T, _, _, _, _, _, _}, -1, false},
    {"ftsetend", kop, {T, K, _, _, _, _, _}, -1, false},
    {"ftsetbase", kop, {T, K, _, _, _, _, _}, -1, false},
    {"ftsetsr", kop, {T, K, _, _, _, _, _}, -1, false},
    {"ftsetloop", kop, {T, K, _, _, _, _, _}, -1, false},
    {"tableread", op, {T, X, _, _, _, _, _}, -1, false},
    {"tablewrite", op, {T, X, X, _, _, _, _}, -1, false},
    {"oscil", aop, {T, X, oI, _, _, _, _}, -1, true},
    {"loscil", aop, {T, X, oI, oI, oI, _, _}, -1, true},
    {"doscil", aop, {T, _, _, _, _, _, _}, -1, true},
    {"koscil", kop, {T, K, oI, _, _, _, _}, -1, true},
    {"kline", kop, {I, I, I, _, _, _, _}, I, true},
    {"aline", aop, {I, I, I, _, _, _, _}, I, true},
    {"kexpon", kop, {I, I, I, _, _, _, _}, I, true},
    {"aexpon", aop, {I, I, I, _, _, _, _}, I, true},
    {"kphasor", kop, {K, _, _, _, _, _, _}, -1, true},
    {"aphasor", aop, {X, _, _, _, _, _, _}, -1, true},
    {"pluck", aop, {A, I, T, K, K, _, _}, -1, true},
    {"buzz", aop, {X, K, K, K, _, _, _}, -1, true},
    {"grain", aop, {T, T, K, K, K, K, K}, K, true},
    {"irand", iop, {I, _, _, _, _, _, _}, -1, true},
    {"krand", kop, {K, _, _, _, _, _, _}, -1, true},
    {"arand", aop, {A, _, _, _, _, _, _}, -1, true},
    {"ilinrand", iop, {I, I, _, _, _, _, _}, -1, true},
    {"klinrand", kop, {K, K, _, _, _, _, _}, -1, true},
    {"alinrand", aop, {A, A, _, _, _, _, _}, -1, true},
    {"iexprand", iop, {I, _, _, _, _, _, _}, -1, true},
    {"kexprand", kop, {K, _, _, _, _, _, _}, -1, true},
    {"aexprand", aop, {A, _, _, _, _, _, _}, -1, true},
    {"kpoissonrand", kop, {K, _, _, _, _, _, _}, -1, true},
    {"apoissonrand", aop, {A, _, _, _, _, _, _}, -1, true},
    {"igaussrand", iop, {I, I, _, _, _, _, _}, -1, true},
    {"kgaussrand", kop, {K, K, _, _, _, _, _}, -1, true},
    {"agaussrand", aop, {A, A, _, _, _, _, _}, -1, true},
    {"port", kop, {K, K, _, _, _, _, _}, -1, true},
    {"hipass", aop, {A, K, _, _, _, _, _}, -1, true},
    {"lopass", aop, {A, K, _, _, _, _, _}, -1, true},
    {"bandpass", aop, {A, K, K, _, _, _, _}, -1, true},
    {"bandstop", aop, {A, K, K, _, _, _, _}, -1, true},
    {"fft", sop, {A, T, T, oI, oI, oI, oT}, -1, true},
    {"ifft", aop, {T, T, oI, oI, oI, oT, _}, -1, true},
    {"rms", sop, {A, oI, _, _, _, _, _}, -1, true},
    {"gain", aop, {A, K, oI, _, _, _, _}, -1, true},
    {"balance", aop, {A, A, oI, _, _, _, _}, -1, true},
    {"compressor", aop, {A, A, K, K, K, K, K}, K, true},
    {"sblock", sop, {A, T, _, _, _, _, _}, -1, true},
    {"decimate", sop, {A, _, _, _, _, _, _}, -1, true},
    {"upsamp", aop, {K, _, _, _, _, _, _}, -1, true},
    {"downsamp", sop, {A, _, _, _, _, _, _}, -1, true},
    {"samphold", op, {X, K, _, _, _, _, _}, -1, true},
    {"delay", aop, {A, I, _, _, _, _, _}, -1, true},
    {"delay1", aop, {A, _, _, _, _, _, _}, -1, true},
    {"biquad", aop, {A, I, I, I, I, I, _}, -1, true},
    {"fir", aop, {A, K, _, _, _, _, _}, K, true},
    {"firt", aop, {A, T, oK, _, _, _, _}, -1, true},
    {"iir", aop, {A, K, _, _, _, _, _}, K, true},
    {"iirt", aop, {A, T, T, oK, _, _, _}, -1, true},
    {"fracdelay", aop, {K, oX, oX, _, _, _, _}, -1, true},
    {"comb", aop, {A, I, I, _, _, _, _}, -1, true},
    {"allpass", aop, {A, I, I, _, _, _, _}, -1, true},
    {"chorus", aop, {A, K, K, _, _, _, _}, -1, true},
    {"flange", aop, {A, K, K, _, _, _, _}, -1, true},
    {"reverb", aop, {A, I, _, _, _, _, _}, I, true},
    {"gettempo", op, {_, _, _, _, _, _, _}, -1, false},
    {"settempo", kop, {K, _, _, _, _, _, _}, -1, false},
    {"kdump", kop, {K, _, _, _, _, _, _}, K, true},
    {"idump", iop, {I, _, _, _, _, _, _}, I, true},
    {"adump", aop, {A, _, _, _, _, _, _}, A, true},
    {"**END", -1, {_, _, _, _, _, _, _}, -1, false},
};

const int core_opcode_count = static_cast<int>(sizeof core_opcodes / sizeof core_opcodes[0]) - 1;

const core_opcode_entry* core_opcode_find(const std::string& name) {
  for (int i = 0; i < core_opcode_count; i++)
    if (name == core_opcodes[i].name) return &core_opcodes[i];
  return nullptr;
}

int core_opcode_repeat_type(const std::string& name) {
  const core_opcode_entry* e = core_opcode_find(name);
  return e ? e->repeat : 0;
}

void declare_core_opcodes(tree_arena& a, symtable* global_table) {
  for (int i = 0; i < core_opcode_count; i++) {
    const core_opcode_entry& row = core_opcodes[i];
    param_list* params = a.make<param_list>();
    for (int slot : row.params) {
      if (slot == -1) break;
      param_decl* p = a.make<param_decl>();
      p->type = slot;
      p->name = a.make<name_item>();
      p->name->name = "<builtin>";
      params->add(p);
    }
    opcode_decl* d = a.make<opcode_decl>();
    d->optype = row.kind;
    d->name = row.name;
    d->params = params;
    symbol* s = add_symbol(a, global_table, row.name, row.kind);
    s->opcode = d;
  }
}
