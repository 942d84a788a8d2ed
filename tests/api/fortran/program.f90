! A standalone Fortran program against the installed library: the plain
! names bind to the default interface (64-bit sizes, integer*8).
program ry_fortran_program
  implicit none
  include 'ry.fi'
  integer*8 :: a, pr, m, n, six, one, two, s, cm, t, unused
  integer*4 :: real_flag, nf, rc, failures
  real*8 :: values(6), back(6)
  character(len=6) :: names(2)
  character(len=2) :: rows(2)
  character(len=8) :: long
  character(len=3) :: short
  character(len=4) :: four
  character(len=256) :: cname

  failures = 0
  m = 2
  n = 3
  six = 6
  one = 1
  two = 2
  unused = 0
  real_flag = 0

  ! A 2 x 3 double, data copied in and out.
  a = rycreatedoublematrix(m, n, real_flag)
  call check(a /= 0, 'rycreatedoublematrix')
  call check(rygetm(a) == 2 .and. rygetn(a) == 3, 'rygetm, rygetn')
  call check(rygetnumberofelements(a) == 6, 'rygetnumberofelements')
  call check(ryisdouble(a) == 1 .and. ryischar(a) == 0, 'ryisdouble, ryischar')
  values = (/ 1d0, 2d0, 3d0, 4d0, 5d0, 6d0 /)
  pr = rygetpr(a)
  call rycopyreal8toptr(values, pr, six)
  back = 0
  call rycopyptrtoreal8(pr, back, six)
  call check(all(back == values), 'rycopyreal8toptr, rycopyptrtoreal8')
  cname = rygetclassname(a)
  call check(trim(cname) == 'double', 'rygetclassname')
  call check(ryclassidfromclassname('DOUBLE') == rygetclassid(a), 'ryclassidfromclassname')

  ! A char matrix from a character array: one row per element.
  rows = (/ 'ab', 'cd' /)
  cm = rycreatecharmatrixfromstrings(two, rows)
  call check(rygetm(cm) == 2 .and. rygetn(cm) == 2, 'rycreatecharmatrixfromstrings')
  rc = rygetstring(cm, four, unused)
  call check(rc == 0 .and. four == 'acbd', 'rygetstring of a char matrix')

  ! A struct from a character array of field names.
  names = (/ 'alpha ', 'beta  ' /)
  nf = 2
  s = rycreatestructmatrix(one, one, nf, names)
  call check(rygetnumberoffields(s) == 2, 'rycreatestructmatrix')
  call check(rygetfieldnumber(s, 'beta') == 2 .and. rygetfieldnumber(s, 'gamma') == 0, 'rygetfieldnumber')
  call rysetfield(s, one, 'alpha', a)
  call check(rygetfield(s, one, 'alpha') == a, 'rysetfield, rygetfield')
  call check(rygetfield(s, two, 'alpha') == 0, 'rygetfield past the end')

  ! Strings into a long and a short buffer.
  t = rycreatestring('hello   ')
  rc = rygetstring(t, long, unused)
  call check(rc == 0 .and. long == 'hello   ', 'rygetstring, long buffer')
  rc = rygetstring(t, short, unused)
  call check(rc == 1 .and. short == 'hel', 'rygetstring, short buffer')

  call rydestroyarray(s)
  call rydestroyarray(cm)
  call rydestroyarray(t)
  if (failures /= 0) stop 1
  print '(a)', 'fortran program: all checks passed'

contains

  subroutine check(ok, what)
    logical, intent(in) :: ok
    character(len=*), intent(in) :: what
    if (.not. ok) then
      print '(2a)', 'check failed: ', what
      failures = failures + 1
    end if
  end subroutine check

end program ry_fortran_program
