// get_io_stream and get_io_wb_stream: the stream of an opened object,
// handed out inside its context-manager block, which stays open across the
// one suspension. The steps, as the Python they stand for:
//
//     def get_io_stream(self, location: str):
//         with self.fs.open(location, "rb") as fp:
//             yield fp
#include "foundation/call.hpp"
#include "storer/fs_calls.hpp"
#include "foundation/names.hpp"
#include "resumable/method_generator.hpp"
#include "storer/methods.hpp"
#include "storer/scoped_use.hpp"


namespace {

// Line offsets from the method's first line.
constexpr int with_line = 1;
constexpr int yield_line = 2;

class StreamSteps final : public MethodSteps {
public:
    explicit StreamSteps(PyObject* mode) noexcept : mode_(mode) {}

    PyObject* resume(Resumption& run) override {
        if (!handed_out_) {
            return open_and_hand_out(run);
        }
        return run.throwing ? leave_with_exception(run) : leave(run);
    }

    int traverse(visitproc visit, void* arg) override { return scope_.traverse(visit, arg); }
    void clear() noexcept override { scope_.release(); }

private:
    // First resumption: open, enter, suspend with the stream. A failure on
    // the way calls nothing more on what was obtained.
    PyObject* open_and_hand_out(Resumption& run) {
        run.at(with_line);
        FsCallSite& site = mode_ == names.rb ? read_site : write_site;
        Ref opened = call_fs(run.frame, site, run.self, names.open, run.argument, mode_);
        if (!opened || !scope_.enter(run.frame, opened.get())) {
            return nullptr;
        }
        run.frame.bind(run.frame.first_local(), scope_.stream());  // fp
        handed_out_ = true;
        run.at(yield_line);
        return Py_NewRef(scope_.stream());
    }

    // Resumed with a value: the block completes; the method ends with the
    // exit method's exception, if it raises one.
    PyObject* leave(Resumption& run) {
        run.at(with_line);
        scope_.exit_normally(run.frame);
        return nullptr;
    }

    // Resumed with an exception (throw, close, finalisation): it arose at
    // the yield, and the exit method decides whether it goes on. An
    // exception of the exit method's own comes from the with statement.
    PyObject* leave_with_exception(Resumption& run) {
        if (!scope_.exit_with_pending_exception(run.frame)) {
            run.at(with_line);
        }
        return nullptr;
    }

    // The call sites of get_io_stream's and get_io_wb_stream's open.
    static constinit inline FsCallSite read_site{};
    static constinit inline FsCallSite write_site{};

    PyObject* mode_;  // "rb" or "wb", kept by names
    ScopedUse scope_;
    bool handed_out_ = false;
};

PyObject* stream_method(CallFrame& frame, PyObject* const* args, PyObject* mode) {
    return make_method_generator<StreamSteps>(frame, args[0], args[1], mode);
}

}  // namespace

PyObject* storer_get_io_stream(CallFrame& frame, PyObject* const* args) {
    return stream_method(frame, args, names.rb);
}

PyObject* storer_get_io_wb_stream(CallFrame& frame, PyObject* const* args) {
    return stream_method(frame, args, names.wb);
}
