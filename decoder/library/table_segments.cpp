// The generators that draw a shape through given points: step, lineseg, expseg, cubicseg, spline and
// polynomial. x-values are table indexes, rounded; each checks its points in order as it draws them.
#include <algorithm>
#include <string>

#include "library/table_generators.h"
#include "library/tables.h"
#include "util/errors.h"
#include "util/format.h"

namespace {

// The index range [from, to) of a segment, clipped to the table.
struct index_range {
  int begin, end;
};
index_range inside(const wavetable& t, int from, int to) { return {std::max(from, 0), std::min(to, t.length)}; }

// lineseg and expseg share their walk; expseg interpolates geometrically and needs same-sign y-values.
std::unique_ptr<wavetable> segments(const arg_record* args, int count, const char* name,
                                    bool exponential) {
  int size = size_value(size_arg(args, count));
  if (size == 0) runtime_error(util::strformat("Invalid size for generator '%s'.", name));
  if (count < 4) runtime_error(util::strformat("Need at least two x-y pairs for generator '%s'", name));
  if (size == -1) {
    // The last x-value: before the last y, or last of all when its y is missing (reported below).
    const int last_x = count % 2 == 1 ? count - 2 : count - 1;
    size = round_index(args[last_x].value) + 1;
  }
  auto table = new_table(size);
  wavetable& t = *table;
  int s = 0;
  double y_prev = args[2].value;
  for (int a = 3; a < count; a += 2) {
    const int e = round_index(args[a].value);
    if (a + 1 >= count) runtime_error(util::strformat("Not enough y-values for generator '%s'", name));
    if (e > t.length) runtime_error(util::strformat("Index out-of-bounds for generator '%s'.", name));
    if (e < s) runtime_error(util::strformat("'%s' x-values must be non-decreasing.", name));
    const double y = args[a + 1].value;
    if (exponential && !(y_prev * y > 0)) runtime_error("'expseg' y-values must all be the same sign.");
    const double width = e - s;
    for (int j = s; j < e; ++j) {
      const double frac = (j - s) / width;
      const double v = exponential ? y_prev * std::pow(y / y_prev, frac) : y_prev + frac * (y - y_prev);
      table_set(t, j, static_cast<float>(v));
    }
    s = e;
    y_prev = y;
  }
  return table;
}

}  // namespace

// step (size, x0, y0, x1, y1, ..., xn): y(k-1) held from x(k-1) up to xk.
std::unique_ptr<wavetable> generate_step(opcode_env&, const arg_record* args, int count) {
  int size = size_value(size_arg(args, count));
  if (size == 0) runtime_error("Invalid size for generator 'step'.");
  if (size == -1) size = round_index(args[count - 1].value) + 1;
  if (count < 3) runtime_error("Not enough y-values for generator 'step'.");
  auto table = new_table(size);
  wavetable& t = *table;
  int prev = 0;  // x0 is not used: the first step starts at 0
  for (int a = 2; a < count; a += 2) {
    if (a + 1 >= count) runtime_error("Not enough x-values for generator 'step'.");
    const int n = round_index(args[a + 1].value);
    if (n > t.length) runtime_error("Index out-of-bounds for generator 'step'.");
    if (n < prev) runtime_error("'step' x-values must be non-decreasing.");
    for (int j = prev; j < n; ++j) table_set(t, j, args[a].value);
    prev = n;
  }
  return table;
}

// lineseg (size, x0, y0, x1, y1, ...): straight lines between the points.
std::unique_ptr<wavetable> generate_lineseg(opcode_env&, const arg_record* args, int count) {
  return segments(args, count, "lineseg", false);
}

// expseg (size, x0, y0, x1, y1, ...): exponential curves between the points.
std::unique_ptr<wavetable> generate_expseg(opcode_env&, const arg_record* args, int count) {
  return segments(args, count, "expseg", true);
}

// cubicseg (size, infl1, yi1, x1, y1, infl2, yi2, ...): from each inflection point through an x-point,
// where the curve is flat, to the next inflection point.
std::unique_ptr<wavetable> generate_cubicseg(opcode_env&, const arg_record* args, int count) {
  if (count >= 2 && round_index(args[1].value) != 0)
    runtime_error("infl1 must be 0 for generator 'cubicseg' (5.10.8).");
  if (count < 9) runtime_error("At least two x-values needed for generator 'cubicseg' (5.10.8).");
  if (count % 4 != 3) runtime_error("Last value for generator 'cubicseg' must be a y-value (5.10.8).");
  const double size_v = args[0].value;
  const int size = size_v < 1 ? floor_index(args[count - 2].value + 0.5) : floor_index(size_v);
  auto table = new_table(size);
  wavetable& t = *table;
  int prev_x = 0;
  for (int a = 1; a + 5 < count; a += 4) {
    const int ia = round_index(args[a].value), xm = round_index(args[a + 2].value);
    const int ib = round_index(args[a + 4].value);
    const double ya = args[a + 1].value, ym = args[a + 3].value, yb = args[a + 5].value;
    if ((a > 1 && ia <= prev_x) || xm >= ib)
      runtime_error("infl-values must be strictly between x-values in generator 'cubicseg' (5.10.8).");
    if (a > 1 && xm < prev_x)
      runtime_error("x-values must be non-decreading in generatory 'cubicseg' (5.10.8).");
    prev_x = xm;
    if (ib <= ia) continue;  // no index to fill
    // p(x) = ym + c2 (x - xm)^2 + c3 (x - xm)^3 is flat at xm; c2 and c3 put it through both ends.
    const double ta = ia - xm, tb = ib - xm;
    double c2, c3;
    if (ta == 0) {
      // The start is the x-point itself: only the far end is left to meet, by a parabola.
      c3 = 0;
      c2 = (yb - ym) / (tb * tb);
    } else {
      const double qa = (ya - ym) / (ta * ta), qb = (yb - ym) / (tb * tb);
      c3 = (qb - qa) / (tb - ta);
      c2 = qa - c3 * ta;
    }
    const index_range r = inside(t, ia, ib);
    for (int j = r.begin; j < r.end; ++j) {
      const double d = j - xm;
      table_set(t, j, static_cast<float>(ym + d * d * (c2 + c3 * d)));
    }
  }
  return table;
}

// spline (size, x0, y0, x1, y1, ...): cubics joined with matching slopes, flat at the start.
std::unique_ptr<wavetable> generate_spline(opcode_env&, const arg_record* args, int count) {
  if (count >= 2 && round_index(args[1].value) != 0)
    runtime_error("x1 must be 0 for generator 'spline' (5.10.9).");
  if (count < 4) runtime_error("At least two x-values needed for generator 'spline' (5.10.9).");
  if (count % 2 == 0) runtime_error("Last value for generator 'spline' must be a y-value (5.10.9).");
  const double size_v = args[0].value;
  const int size = size_v < 0 ? floor_index(args[count - 2].value + 0.5) : floor_index(size_v);
  auto table = new_table(size);
  wavetable& t = *table;
  double slope = 0;  // p'(xa) of the segment being drawn
  for (int a = 1; a + 3 < count; a += 2) {
    const int xa = round_index(args[a].value), xb = round_index(args[a + 2].value);
    const double ya = args[a + 1].value, yb = args[a + 3].value;
    if (xb < xa) runtime_error("x-values must be non-decreasing in generator 'spline' (5.10.9).");
    if (xb == xa) continue;  // an empty segment keeps the slope
    // p(x) = ya + slope (x - xa) + c3 (x - xa)^3: no curvature at xa, through yb at xb.
    const double h = xb - xa;
    const double c3 = (yb - ya - slope * h) / (h * h * h);
    const index_range r = inside(t, xa, xb);
    for (int j = r.begin; j < r.end; ++j) {
      const double d = j - xa;
      table_set(t, j, static_cast<float>(ya + d * (slope + c3 * d * d)));
    }
    slope += 3 * c3 * h * h;
  }
  return table;
}

// polynomial (size, xmin, xmax, a0, a1, ...): the polynomial over [xmin, xmax], entry 0 at xmax.
std::unique_ptr<wavetable> generate_polynomial(opcode_env&, const arg_record* args, int count) {
  const int size = round_index(size_arg(args, count));
  if (size < 1) runtime_error("size must be given for generator 'polynomial' (5.10.10).");
  if (count < 4) runtime_error("At least three parameters needed for generator 'polynomial' (5.10.10).");
  const double xmin = args[1].value, xmax = args[2].value;
  if (xmin == xmax) runtime_error("Cannot use xmin = xmax in generator 'polynomial' (5.10.10.");
  auto table = new_table(size);
  for (int i = 0; i < size; ++i) {
    const double x = xmin + static_cast<double>(size - i) / size * (xmax - xmin);
    double sum = 0;
    for (int k = count - 1; k >= 3; --k) sum = sum * x + args[k].value;  // Horner
    table_set(*table, i, static_cast<float>(sum));
  }
  return table;
}
