/* A root class needs no headers or runtime library. */
__attribute__((objc_root_class))
@interface FixtureRoot {
  void *isa;
}
+ (int)classValue;
- (int)instanceValue:(int)x;
@end

@implementation FixtureRoot
+ (int)classValue {
  return 42;
}
- (int)instanceValue:(int)x {
  return x + 1;
}
@end
