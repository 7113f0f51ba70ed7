// Creation of wavetables and the out-of-bounds report of their element access.
#include <new>

#include "library/tables.h"
#include "util/errors.h"
#include "util/fatal.h"
#include "util/format.h"

// Allocates zero-filled tables and ends the run on an index outside one; length 0 gives a table
// with no valid index.
std::unique_ptr<wavetable> new_table(int length) {
  std::unique_ptr<wavetable> table;
  try {
    table = std::make_unique<wavetable>();
  } catch (const std::bad_alloc&) {
    internal_error("malloc() failure in name()\n");
  }
  // Checked before the cast to size_t, which would turn -1 into a huge size.
  if (length < 0) runtime_error("Couldn't allocate space in new_table().");
  if (length > max_table_length)
    runtime_error(util::strformat("Table size %d is larger than the %d values a table may hold.", length,
                                      max_table_length));
  try {
    table->data.assign(static_cast<std::size_t>(length), 0.0f);
  } catch (const std::bad_alloc&) {
    runtime_error("Couldn't allocate space in new_table().");
  }
  // table_get and table_set rely on this matching the size of data.
  table->length = length;
  return table;
}

// The max printed is the length: with 4 values, index 4 reports max 4.
void table_index_error(const wavetable& table, int index) {
  runtime_error(util::strformat("Table index out of bounds: '%s', index %d, max %d.", table.name.c_str(),
                                    index, table.length));
}
