/*
 * Translates SAOL words and signs to token values and back, and decides whether a text can stand
 * as an identifier. Both lookups walk the same constant table from the top and stop at the first
 * match, so moving a row can change a result. The identifier test does not use that table: it
 * applies character rules and then a separate list of reserved words, which has to agree with the
 * lexer's. Nothing here keeps state between calls, so the functions can be used in any order.
 */
#include "bitstream/tokens.h"

#include <algorithm>

#include "util/format.h"

// Rows in value order; a repeated text or value is resolved by the first row (see tokens.h).
const std::array<sa_token_row, sa_token_rows> sa_token_table = {{
    // reserved words
    {"aopcode", 1}, {"asig", 2}, {"else", 3}, {"exports", 4}, {"extend", 5}, {"global", 6}, {"if", 7},
    {"imports", 8}, {"inchannels", 9}, {"instr", 10}, {"iopcode", 11}, {"ivar", 12}, {"kopcode", 13},
    {"krate", 14}, {"ksig", 15}, {"map", 16}, {"oparray", 17}, {"opcode", 18}, {"outbus", 19},
    {"outchannels", 20}, {"output", 21}, {"return", 22}, {"route", 23}, {"send", 24}, {"sequence", 25},
    {"sasbf", 26}, {"spatialize", 27}, {"srate", 28}, {"table", 29}, {"tablemap", 30}, {"template", 31},
    {"turnoff", 32}, {"while", 33}, {"with", 34}, {"xsig", 35}, {"interp", 36}, {"preset", 37},
    // standard names
    {"k_rate", 48}, {"s_rate", 49}, {"inchan", 50}, {"outchan", 51}, {"time", 52}, {"dur", 53},
    {"MIDIctrl", 54}, {"MIDItouch", 55}, {"MIDIbend", 56}, {"input", 57}, {"ingroup", 58}, {"released", 59},
    {"cpuload", 60}, {"position", 61}, {"direction", 62}, {"listenerPosition", 63}, {"listenerDirection", 64},
    {"minFront", 65}, {"minBack", 66}, {"maxFront", 67}, {"maxBack", 68}, {"itime", 70}, {"channel", 72},
    {"input_bus", 73}, {"output_bus", 74}, {"startup", 75},
    // operators and punctuation
    {"&&", 80}, {"||", 81}, {">=", 82}, {"<=", 83}, {"!=", 84}, {"==", 85}, {"-", 86}, {"*", 87}, {"/", 88},
    {"+", 89}, {">", 90}, {"<", 91}, {"?", 92}, {":", 93}, {"(", 94}, {")", 95}, {"{", 96}, {"}", 97},
    {"[", 98}, {"]", 99}, {";", 100}, {",", 101}, {"=", 102}, {"!", 103},
    // table generators
    {"sample", 111}, {"data", 112}, {"random", 113}, {"step", 114}, {"lineseg", 115}, {"expseg", 116},
    {"cubicseg", 117}, {"polynomial", 118}, {"window", 120}, {"harm", 121}, {"harm_phase", 122},
    {"periodic", 123}, {"buzz", 124}, {"concat", 125}, {"empty", 126},
    // core opcodes
    {"int", 128}, {"frac", 129}, {"dbamp", 130}, {"ampdb", 131}, {"abs", 132}, {"exp", 133}, {"log", 134},
    {"sqrt", 135}, {"sin", 136}, {"cos", 137}, {"atan", 138}, {"pow", 139}, {"log10", 140}, {"asin", 141},
    {"acos", 142}, {"floor", 143}, {"ceil", 144}, {"min", 145}, {"max", 146}, {"pchoct", 147},
    {"octpch", 148}, {"cpspch", 149}, {"pchcps", 150}, {"cpsoct", 151}, {"octcps", 152}, {"pchmidi", 153},
    {"midipch", 154}, {"octmidi", 155}, {"midioct", 156}, {"cpsmidi", 157}, {"midicps", 158}, {"sgn", 159},
    {"ftlen", 160}, {"ftloop", 161}, {"ftloopend", 162}, {"ftsetloop", 163}, {"ftsetend", 164},
    {"ftbasecps", 165}, {"ftsetbase", 166}, {"tableread", 167}, {"tablewrite", 168}, {"oscil", 169},
    {"loscil", 170}, {"doscil", 171}, {"koscil", 172}, {"kline", 173}, {"aline", 174}, {"kexpon", 176},
    {"aexpon", 177}, {"kphasor", 178}, {"aphasor", 179}, {"pluck", 180}, {"buzz", 181}, {"grain", 182},
    {"irand", 183}, {"krand", 184}, {"arand", 185}, {"ilinrand", 186}, {"klinrand", 187}, {"alinrand", 188},
    {"iexprand", 189}, {"kexprand", 190}, {"aexprand", 191}, {"kpoissonrand", 192}, {"apoissonrand", 193},
    {"igaussrand", 194}, {"kgaussrand", 195}, {"agaussrand", 196}, {"port", 197}, {"hipass", 198},
    {"lopass", 199}, {"bandpass", 200}, {"bandstop", 201}, {"fir", 202}, {"iir", 203}, {"firt", 204},
    {"iirt", 205}, {"biquad", 206}, {"fft", 207}, {"ifft", 208}, {"rms", 209}, {"gain", 210},
    {"balance", 211}, {"decimate", 212}, {"upsamp", 213}, {"downsamp", 214}, {"samphold", 215},
    {"delay", 216}, {"delay1", 217}, {"fracdelay", 218}, {"comb", 219}, {"allpass", 220}, {"chorus", 221},
    {"flange", 222}, {"reverb", 223}, {"compressor", 224}, {"gettune", 225}, {"gettune", 225},
    {"settune", 226}, {"settune", 226}, {"ftsr", 227}, {"ftsetsr", 228}, {"ftsetsr", 228}, {"gettempo", 229},
    {"settempo", 230}, {"fx_speedc", 231}, {"speedt", 232}, {"idump", 246}, {"kdump", 247}, {"adump", 248},
}};

// Compares whole texts, so a prefix or another case does not match: "<=" gives 83, while "Table"
// gives -1.
int sa_token_value(std::string_view text) {
  for (const sa_token_row& row : sa_token_table)
    if (text == row.text) return row.value;
  // -1 cannot be mistaken for a row, because the table's values run from 1 to 248.
  return -1;
}

// The pointer refers to a string literal in the table, so it stays valid for the whole run and
// must not be freed. Value to text and back need not return the same value: 181 gives "buzz", for
// which sa_token_value gives 124.
const char* sa_token_text(int value) {
  for (const sa_token_row& row : sa_token_table)
    if (row.value == value) return row.text;
  // Reached for gaps in the numbering, such as 69, 119 or 175, and for the payload tokens 240 to
  // 244 and 255. Callers have to handle those before they use the result as a text.
  return nullptr;
}

// Number 7 gives "_sym_7". The result consists of underscores, letters and digits and is no
// reserved word, so it passes is_plain_identifier whatever the number.
std::string sa_default_symbol_name(unsigned int number) { return util::strformat("_sym_%u", number); }

namespace {

// The words the SAOL lexer never returns as identifiers.
constexpr std::string_view reserved_words[] = {
    "aopcode", "asig",     "else",     "exports",    "extend",  "global",   "if",      "imports",
    "inchannels", "instr", "interp",   "iopcode",    "ivar",    "kopcode",  "krate",   "ksig",
    "map",     "oparray",  "opcode",   "outbus",     "outchannels", "output", "preset", "return",
    "route",   "send",     "sequence", "sasbf",      "spatialize", "srate", "table",   "tablemap",
    "template", "turnoff", "while",    "with",       "xsig"};

// Explicit ASCII ranges keep the answer independent of the locale; a byte above 127 fails whether
// char is signed or not.
bool is_ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_ident_char(char c) { return is_ident_start(c) || (c >= '0' && c <= '9'); }

}  // namespace

// The three tests run from cheap to costly: "7up" fails on its first character, "a-b" on the
// hyphen, and "table" only in the word list. Names of opcodes and standard names, such as "oscil"
// or "time", pass.
bool is_plain_identifier(std::string_view text) {
  // The empty test must come first, since front() on an empty view is undefined.
  if (text.empty() || !is_ident_start(text.front())) return false;
  if (!std::all_of(text.begin(), text.end(), is_ident_char)) return false;
  return std::find(std::begin(reserved_words), std::end(reserved_words), text) == std::end(reserved_words);
}
