; KRVDOS.COM: the BBS's side of the DOS emulator tests, a DOS program of its own.  One command
; letter and its file names on the command line:
;   A SRC DST    appends the bytes of SRC to DST (made when it is missing): a call the BBS adds
;   C SRC DST    copies SRC to DST: a display file read back as a caller's node reads it
;   W FLAG       waits (at most a minute) until FLAG can be opened: the host's go-ahead
;   H FILE FLAG OUT
;                holds FILE open (read, deny write) with a lock on its first byte, notes in
;                HOLD.RES whether DOS granted the lock ('L') or refused it ('N'), makes
;                HOLDING.FLG, waits for FLAG, then copies FILE from the held handle to OUT
;   D            the BBS's day change: deletes YESTER.BBS, renames TODAY.BBS to YESTER.BBS and
;                makes an empty TODAY.BBS
; Exit code 0, or 1 when a DOS call failed, 2 when a wait ran out.
; Assembled with nasm -f bin.

        org 100h

start:
        mov si, 81h
        call skip_blanks
        lodsb
        and al, 0DFh                    ; upper case
        mov [command], al
        mov di, args
        mov cx, 3
.next:  call skip_blanks
        mov [di], si
        add di, 2
        call end_word
        loop .next

        mov al, [command]
        cmp al, 'A'
        je do_append
        cmp al, 'C'
        je do_copy
        cmp al, 'W'
        je do_wait
        cmp al, 'H'
        je do_hold
        cmp al, 'D'
        je do_day_change
        jmp fail

; --- the commands ---------------------------------------------------------------------------

do_append:
        mov dx, [args]
        call open_read
        mov [source], ax
        mov dx, [args + 2]
        mov ax, 3D01h                   ; open for writing
        int 21h
        jnc .opened
        mov dx, [args + 2]
        call create
.opened:
        mov [target], ax
        mov bx, ax
        mov ax, 4202h                   ; to the end
        xor cx, cx
        xor dx, dx
        int 21h
        jc fail
        call copy_source_to_target
        jmp done

do_copy:
        mov dx, [args]
        call open_read
        mov [source], ax
        mov dx, [args + 2]
        call create
        mov [target], ax
        call copy_source_to_target
        jmp done

do_wait:
        mov dx, [args]
        call wait_for
        jmp done

do_hold:
        mov dx, [args]
        mov ax, 3D20h                   ; read, deny write
        int 21h
        jc fail
        mov [source], ax
        mov bx, ax
        mov ax, 5C00h                   ; lock bytes 0..0
        xor cx, cx
        xor dx, dx
        xor si, si
        mov di, 1
        int 21h
        mov byte [result], 'L'
        jnc .noted
        mov byte [result], 'N'
.noted: mov dx, hold_result
        call create
        mov bx, ax
        mov ah, 40h
        mov cx, 1
        mov dx, result
        int 21h
        jc fail
        call close_bx
        mov dx, holding_flag
        call create
        mov bx, ax
        call close_bx
        mov dx, [args + 2]
        call wait_for
        mov bx, [source]
        mov ax, 4200h                   ; back to the start of the held file
        xor cx, cx
        xor dx, dx
        int 21h
        jc fail
        mov dx, [args + 4]
        call create
        mov [target], ax
        call copy_source_to_target
        jmp done

do_day_change:
        mov ah, 41h                     ; delete YESTER.BBS (there may be none)
        mov dx, yester_bbs
        int 21h
        mov ah, 56h                     ; rename TODAY.BBS to YESTER.BBS
        mov dx, today_bbs
        push ds
        pop es
        mov di, yester_bbs
        int 21h
        jc fail
        mov dx, today_bbs
        call create
        mov bx, ax
        call close_bx
        jmp done

; --- helpers --------------------------------------------------------------------------------

; Copies [source] to [target] to the end of the source, then closes both.
copy_source_to_target:
.again: mov ah, 3Fh
        mov bx, [source]
        mov cx, buffer_size
        mov dx, buffer
        int 21h
        jc fail
        or ax, ax
        jz .end
        mov cx, ax
        mov ah, 40h
        mov bx, [target]
        mov dx, buffer
        int 21h
        jc fail
        cmp ax, cx
        jne fail
        jmp .again
.end:   mov bx, [source]
        call close_bx
        mov bx, [target]
        call close_bx
        ret

; Waits until the file named at DS:DX can be opened, 50 ms between tries, a minute at most.
wait_for:
        mov [wait_name], dx
        mov word [tries], 1200
.try:   mov dx, [wait_name]
        mov ax, 3D00h
        int 21h
        jc .later
        mov bx, ax
        call close_bx
        ret
.later: dec word [tries]
        jz timed_out
        mov ah, 86h                     ; BIOS wait, CX:DX microseconds
        xor cx, cx
        mov dx, 50000
        int 15h
        jmp .try

open_read:
        mov ax, 3D00h
        int 21h
        jc fail
        ret

create:
        mov ah, 3Ch
        xor cx, cx
        int 21h
        jc fail
        ret

close_bx:
        mov ah, 3Eh
        int 21h
        ret

skip_blanks:
        cmp byte [si], ' '
        je .skip
        cmp byte [si], 9
        je .skip
        ret
.skip:  inc si
        jmp skip_blanks

; Ends the word at SI with a zero and leaves SI after it.
end_word:
        mov al, [si]
        or al, al
        jz .end
        cmp al, 0Dh
        je .last
        cmp al, ' '
        je .cut
        cmp al, 9
        je .cut
        inc si
        jmp end_word
.cut:   mov byte [si], 0
        inc si
        ret
.last:  mov byte [si], 0                ; the end of the command line stays the end
.end:   ret

done:   mov ax, 4C00h
        int 21h
fail:   mov ax, 4C01h
        int 21h
timed_out:
        mov ax, 4C02h
        int 21h

today_bbs     db 'TODAY.BBS', 0
yester_bbs    db 'YESTER.BBS', 0
hold_result   db 'HOLD.RES', 0
holding_flag  db 'HOLDING.FLG', 0

section .bss
command   resb 1
result    resb 1
args      resw 3
source    resw 1
target    resw 1
wait_name resw 1
tries     resw 1
buffer_size equ 4096
buffer    resb buffer_size
