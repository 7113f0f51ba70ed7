// The Python module's native part: orchestras and performances of the library's C++ API, rendering
// into NumPy arrays with the interpreter's lock released. The friendly surface (orvane.render, the
// exceptions, paths or texts) is orvane/__init__.py.
#include <pybind11/functional.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <string>

#include "orvane/orvane.hpp"

namespace py = pybind11;

namespace {

// The messages reach a Python callable; it runs with the lock taken (rendering runs without it), and
// what it raises is reported as unraisable: the run itself goes on.
orvane::message_callback to_callback(const py::object& fn) {
  // None becomes an empty callback, which the library takes as a request to drop the messages.
  if (fn.is_none()) return nullptr;
  // The object sits behind a shared pointer because a std::function copies what it holds. Copying
  // the lambda then raises only the pointer's atomic count and leaves Python's reference count
  // alone, so a copy can be made without the interpreter's lock.
  auto keep = std::make_shared<py::object>(fn);
  return [keep](std::string_view text, bool to_stderr) {
    // Taking the lock also works on a thread that already holds it, so the same callback serves
    // calls that released the lock and calls such as close_file that did not.
    py::gil_scoped_acquire gil;
    try {
      (*keep)(py::str(text.data(), text.size()), to_stderr);
    } catch (py::error_already_set& e) {
      // Caught here, while the lock is still held, so that no Python exception unwinds through the
      // library's rendering code.
      e.discard_as_unraisable("orvane message callback");
    }
  };
}

// Call this with the interpreter's lock held, since to_callback copies a Python reference; both
// callers release the lock only afterwards. The in-memory input buffers stay empty, so Python can
// feed the input bus only from files.
orvane::options make_options(int iq, bool rescale, bool verbose, const std::string& temp_dir,
                             const std::vector<std::string>& inputs, const py::object& messages) {
  orvane::options o;
  o.iq = iq;
  o.rescale = rescale;
  o.verbose = verbose;
  o.temp_dir = temp_dir;
  o.input_files = inputs;
  o.messages = to_callback(messages);
  return o;
}

// The frames rendered, as an array of (frames, channels); fewer rows than asked at the end.
py::array_t<float> render_frames(orvane::performance& p, long long frames, bool periods) {
  // Checked before the cast to std::size_t below, which would turn -1 into an enormous count.
  if (frames < 0) throw py::value_error("The number of frames to render cannot be negative.");
  const auto C = static_cast<py::ssize_t>(p.channels());
  // Periods are turned into frames so that one render call serves both methods: with 10 frames to
  // a period, 3 periods ask for 30 frames.
  const long long want = periods ? frames * p.period_frames() : frames;
  // The array is allocated and its data pointer taken while the lock is held; after that,
  // rendering touches only raw floats.
  py::array_t<float> out({static_cast<py::ssize_t>(want), C});
  float* data = out.mutable_data();
  std::size_t n;
  {
    // The inner scope ends before the slicing below, because that creates Python objects and needs
    // the lock back.
    py::gil_scoped_release unlocked;
    n = p.render(data, static_cast<std::size_t>(want));
  }
  // A short count is not raised as an exception, even after a runtime error; the caller tells the
  // two apart by the ended and failed properties.
  if (static_cast<long long>(n) == want) return out;
  // With 100 frames asked and 37 written, this gives rows 0 to 36, leaving out the rows that were
  // never filled.
  return out[py::slice(0, static_cast<py::ssize_t>(n), 1)].cast<py::array_t<float>>();
}

// Each entry is a (line, text, warning) tuple, the shape shared by the third argument of Error and
// by Orchestra.warnings. It builds Python objects, so the lock must be held.
py::list diagnostics(const std::vector<orvane::diagnostic>& d) {
  py::list l;
  for (const orvane::diagnostic& x : d) l.append(py::make_tuple(x.line, x.text, x.warning));
  return l;
}

}  // namespace

PYBIND11_MODULE(_orvane, m) {
  m.doc() = "The native part of orvane: SAOL orchestras compiled and rendered into NumPy arrays.";

  // orvane::error reaches Python as _orvane.Error(status, message, diagnostics); __init__.py turns it
  // into CompileError, RenderError, ValueError or OSError.
  static py::exception<orvane::error> error_type(m, "Error");
  // pybind11 takes the translator as a plain function pointer, so the lambda cannot capture
  // anything; error_type is static to be reachable from it. An exception of another type leaves
  // the rethrow uncaught here and passes on to the other translators.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const orvane::error& e) {
      // A bad argument becomes a ValueError directly, with the message alone, and never reaches
      // Python as Error.
      if (e.status() == orvane::status::bad_argument) {
        PyErr_SetString(PyExc_ValueError, e.what());
        return;
      }
      // Calling the exception type with three arguments makes them its args, so a failed
      // compilation arrives with 1, the message and the list of diagnostics.
      py::object err = py::reinterpret_borrow<py::object>(error_type.ptr())(static_cast<int>(e.status()), e.what(),
                                                                         diagnostics(e.diagnostics()));
      PyErr_SetObject(error_type.ptr(), err.ptr());
    }
  });

  // Registered before Orchestra, whose perform returns one, so that the generated signature can
  // show the Python name. The unique_ptr holder matches what perform and from_bitstream return,
  // and Python takes over the ownership.
  py::class_<orvane::performance, std::unique_ptr<orvane::performance>>(m, "Performance")
      .def_property_readonly("sample_rate", &orvane::performance::sample_rate)
      .def_property_readonly("control_rate", &orvane::performance::control_rate)
      .def_property_readonly("channels", &orvane::performance::channels)
      .def_property_readonly("period_frames", &orvane::performance::period_frames)
      .def_property_readonly("time", &orvane::performance::time)
      .def_property_readonly("ended", &orvane::performance::ended)
      .def_property_readonly("failed", [](const orvane::performance& p) { return p.status() != orvane::status::ok; })
      .def_property_readonly("error_message", &orvane::performance::error_message)
      .def_property_readonly("peaks",
                             [](const orvane::performance& p) {
                               // The position in the list is the channel, and each entry is a
                               // (value, frame) tuple.
                               py::list l;
                               for (const orvane::peak& k : p.peaks()) l.append(py::make_tuple(k.value, k.frame));
                               return l;
                             })
      .def("render", [](orvane::performance& p, long long frames) { return render_frames(p, frames, false); },
           py::arg("frames"))
      .def("render_periods", [](orvane::performance& p, long long n) { return render_frames(p, n, true); },
           py::arg("periods"))
      .def("note", &orvane::performance::note, py::arg("instr"), py::arg("duration"),
           py::arg("params") = std::vector<float>{}, py::arg("label") = "")
      .def("control", &orvane::performance::control, py::arg("name"), py::arg("value"), py::arg("label") = "")
      .def("tempo", &orvane::performance::tempo, py::arg("beats_per_minute"))
      .def("midi",
           [](orvane::performance& p, const py::bytes& b) {
             // The bytes are copied with their length, so a zero inside a message, such as a
             // note-on with velocity 0, does not cut it short.
             const std::string s = b;
             p.midi(reinterpret_cast<const unsigned char*>(s.data()), s.size());
           },
           py::arg("message"))
      .def("end", &orvane::performance::end)
      .def("write_file", &orvane::performance::write_file, py::arg("path"))
      .def("close_file", &orvane::performance::close_file)
      .def("get_global", &orvane::performance::global, py::arg("name"))
      .def("set_global", &orvane::performance::set_global, py::arg("name"), py::arg("values"))
      .def("get_table", &orvane::performance::table, py::arg("name"))
      .def("set_table", &orvane::performance::set_table, py::arg("name"), py::arg("values"));

  py::class_<orvane::orchestra>(m, "Orchestra")
      .def_static(
          "compile",
          [](const std::string& text, bool from_file, int iq, bool rescale, bool verbose, const std::string& temp_dir,
             const std::vector<std::string>& inputs, const py::object& messages) {
            // The options are declared before the lock is released, so they are built under it
            // and, as locals go in reverse order, destroyed after it is taken back. Swapping the
            // two lines would touch Python references without the lock.
            orvane::options o = make_options(iq, rescale, verbose, temp_dir, inputs, messages);
            py::gil_scoped_release unlocked;
            return from_file ? orvane::orchestra::compile_file(text, std::move(o))
                             : orvane::orchestra::compile(text, std::move(o));
          },
          py::arg("text"), py::arg("from_file"), py::arg("iq") = 0, py::arg("rescale") = false,
          py::arg("verbose") = false, py::arg("temp_dir") = ".", py::arg("inputs") = std::vector<std::string>{},
          py::arg("messages") = py::none())
      .def_property_readonly("warnings", [](const orvane::orchestra& o) { return diagnostics(o.diagnostics()); })
      .def(
          "perform",
          [](const orvane::orchestra& o, int kind, const std::string& text_or_path) {
            orvane::score s;
            // The number follows the order of the enum: 0 none, 1 SASL text, 2 SASL file, 3 MIDI
            // file. Reordering the enum would change what Python callers ask for.
            s.what = static_cast<orvane::score::kind>(kind);
            s.text_or_path = text_or_path;
            py::gil_scoped_release unlocked;
            return o.perform(s);
          },
          py::arg("kind"), py::arg("text_or_path"));

  m.def(
      "perform_bitstream",
      [](const std::string& path, int iq, bool rescale, bool verbose, const std::string& temp_dir,
         const std::vector<std::string>& inputs, const py::object& messages) {
        // Same order as in compile: options first, then the lock released, for the sake of the
        // Python callable they hold.
        orvane::options o = make_options(iq, rescale, verbose, temp_dir, inputs, messages);
        py::gil_scoped_release unlocked;
        return orvane::performance::from_bitstream(path, std::move(o));
      },
      py::arg("path"), py::arg("iq") = 0, py::arg("rescale") = false, py::arg("verbose") = false,
      py::arg("temp_dir") = ".", py::arg("inputs") = std::vector<std::string>{}, py::arg("messages") = py::none());
}
