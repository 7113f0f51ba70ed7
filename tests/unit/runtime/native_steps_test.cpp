// The steps the native code inlines: a build that made their bitcode must be able to use every one of
// them, or the native code would quietly call the opcodes' own functions instead.
#include <gtest/gtest.h>

#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>

#include "library/opcode_registry.h"
#include "runtime/native_bitcode.h"

TEST(native_steps, every_opcode_with_a_step_has_it_when_the_build_made_the_bitcode) {
#ifndef ORVANE_HAVE_STEPS
  GTEST_SKIP() << "built without the bitcode of the steps";
#else
  for (const char* name : {"oscil", "delay", "delay1", "comb", "allpass", "biquad", "hipass", "lopass", "bandpass",
                           "bandstop"}) {
    llvm::LLVMContext cx;
    llvm::Module m("m", cx);
    EXPECT_NE(native_step_of(find_opcode_impl(name), m), nullptr) << name;
  }
  llvm::LLVMContext cx;
  llvm::Module m("m", cx);
  EXPECT_EQ(native_step_of(find_opcode_impl("koscil"), m), nullptr);
#endif
}
