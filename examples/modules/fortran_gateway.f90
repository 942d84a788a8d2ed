! An extension module written in Fortran against the default interface
! (integer*8 sizes). The host calls its gateway as a C function, so the
! gateway is bound to the C name ryFunction and takes its counts by value;
! everything it calls in the library is a Fortran entry (include 'ry.fi').
!
! Gateway: plhs(1) = twice the first input, plhs(2) = the char matrix of
! the rows 'ab' and 'cd', plhs(3) = a 1-by-1 struct with the fields alpha
! and beta (alpha holding the input's element count).
subroutine ry_fortran_gateway(nlhs, plhs, nrhs, prhs) bind(C, name='ryFunction')
  use, intrinsic :: iso_c_binding, only: c_int, c_int64_t
  implicit none
  include 'ry.fi'
  integer(c_int), value :: nlhs, nrhs
  integer(c_int64_t) :: plhs(*), prhs(*)
  integer*8 :: m, n, count, one, two, x, y, s
  integer*4 :: real_flag, nf
  real*8, allocatable :: values(:)
  character(len=2) :: rows(2)
  character(len=6) :: names(2)

  if (nrhs < 1 .or. nlhs < 3) return
  x = prhs(1)
  m = rygetm(x)
  n = rygetn(x)
  count = m * n
  real_flag = 0
  one = 1
  two = 2

  allocate(values(count))
  call rycopyptrtoreal8(rygetpr(x), values, count)
  values = 2 * values
  y = rycreatedoublematrix(m, n, real_flag)
  call rycopyreal8toptr(values, rygetpr(y), count)
  plhs(1) = y

  rows = (/ 'ab', 'cd' /)
  plhs(2) = rycreatecharmatrixfromstrings(two, rows)

  names = (/ 'alpha ', 'beta  ' /)
  nf = 2
  s = rycreatestructmatrix(one, one, nf, names)
  call rysetfield(s, one, 'alpha', rycreatedoublescalar(dble(count)))
  plhs(3) = s
end subroutine ry_fortran_gateway
