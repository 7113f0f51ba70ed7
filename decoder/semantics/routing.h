#pragma once
// Routing: the order of the instruments, the output width, the buses' widths, the inputs of the send
// instances and the channels each route feeds. check_orchestra runs these after the global block's
// steps (global.h), in this order.
#include "frontend/compilation.h"
#include "semantics/global.h"

void order_instruments(compilation& c, orc_global* g);
void determine_output_width(compilation& c, orc_global* g);
void compute_bus_widths(compilation& c, orc_global* g);
void count_send_inputs(compilation& c, orc_global* g);
void compute_route_offsets(compilation& c, orc_global* g);
